#include "host/insurance.h"

#include <cstdint>
#include <cstring>

#include "codec/codec.h"
#include "codec/text.h"
#include "protocol/trans_types.h"

namespace quendal {

namespace {

// Appends the bytes as stored, zero bytes included, then '|'.
char* put_stored(char* out, const char* bytes, size_t n) {
  std::memcpy(out, bytes, n);
  out[n] = '|';
  return out + n + 1;
}

// Appends the bytes trimmed of blanks, then '|'. A '|' inside the text would split the field in
// two and shift every field after it, so it becomes a space; a GBK character's second byte may be
// 0x7C too, and that one is half a character, left as it is.
char* put_trimmed(char* out, const char* bytes, size_t n) {
  const size_t written = put_field(out, bytes, n);
  for (size_t i = 0; i + 1 < written; ++i) {
    if (gbk_char_width(static_cast<uint8_t>(out[i])) == 2) {
      ++i;  // the lead byte and its trail byte
    } else if (out[i] == '|') {
      out[i] = ' ';
    }
  }
  return out + written;
}

}  // namespace

CInsurance::CInsurance() { Clear(); }

void CInsurance::Clear() {
  std::memset(buffer, 0, sizeof buffer);
  std::memset(field_end_, 0, sizeof field_end_);
  length = 0;
}

void CInsurance::BuildNetworkTest() {
  Clear();
  std::memcpy(buffer, "000204", 6);
  length = 6;
}

void CInsurance::SetBusinessRef(const char* ref) {
  std::memcpy(business_ref, ref, sizeof business_ref);
}

int CInsurance::Pack() {
  Clear();
  if (result_record == nullptr) return 0;
  const ResultRecord& r = *result_record;
  namespace report = result_report;

  // Every field at its full width, the amount at its largest, comes to 338 bytes; the scratch area
  // has room to spare for put_field's bound as well.
  char payload[kBufferSize];
  char* p = payload;
  int field = 1;
  // Notes where each field starts in the message, for those who must find one by its place.
  auto next = [&](char* after) {
    p = after;
    field_end_[field++] = report::kLengthDigits + static_cast<size_t>(p - payload);
  };
  field_end_[0] = report::kLengthDigits;
  next(put_stored(p, report_type_of(r.trans_type), 2));
  next(put_trimmed(p, r.resp_code, sizeof r.resp_code));
  next(put_trimmed(p, business_ref, sizeof business_ref));
  const bool approved = std::memcmp(r.resp_code, "00", 2) == 0;
  next(put_trimmed(p, approved ? r.text2 : r.resp_text, sizeof r.resp_text));
  next(put_stored(p, report::kFixedCodeText, sizeof report::kFixedCodeText - 1));
  next(put_trimmed(p, r.area87, sizeof r.area87));
  next(put_trimmed(p, r.area142, sizeof r.area142));
  next(put_trimmed(p, r.area173, sizeof r.area173));
  next(put_trimmed(p, r.card_number, sizeof r.card_number));
  const char pairs[5] = {r.expiry[0], r.expiry[1], '/', r.expiry[2], r.expiry[3]};
  next(put_stored(p, pairs, sizeof pairs));
  next(put_trimmed(p, r.area211, sizeof r.area211));
  next(put_trimmed(p, r.stamp, sizeof r.stamp));
  next(put_trimmed(p, r.area199, sizeof r.area199));
  next(put_trimmed(p, r.area193, sizeof r.area193));
  next(put_stored(p, r.trans_type, sizeof r.trans_type));
  char amount[32];
  size_t amount_length = format_amount(amount, amount_value(r.amount, sizeof r.amount));
  next(put_stored(p, amount, amount_length));
  next(put_trimmed(p, r.area217, sizeof r.area217));
  const char* dt = r.date_time;
  const char date[10] = {dt[0], dt[1], dt[2], dt[3], '/', dt[4], dt[5], '/', dt[6], dt[7]};
  next(put_stored(p, date, sizeof date));
  const char time[8] = {dt[8], dt[9], ':', dt[10], dt[11], ':', dt[12], dt[13]};
  next(put_stored(p, time, sizeof time));
  next(put_trimmed(p, business_ref, sizeof business_ref));
  next(put_trimmed(p, r.ref15, sizeof r.ref15));

  int32_t payload_length = static_cast<int32_t>(p - payload);
  int_to_dec(buffer, 4, payload_length);
  std::memcpy(buffer + 4, payload, static_cast<size_t>(payload_length));
  length = payload_length + 4;
  return length;
}

Span CInsurance::FieldSpan(int n) const {
  if (n < 1 || n > result_report::kFieldCount || field_end_[n] == 0) return Span{0, 0};
  // Each field ends with its separator, which is no part of it.
  return Span{field_end_[n - 1], field_end_[n] - field_end_[n - 1] - 1};
}

}  // namespace quendal
