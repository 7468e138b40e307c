// The type table and the final answer's layout against the rules they stand for, written out here
// by hand so that a change to either table shows as a difference.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/insurance.h"
#include "protocol/result_layout.h"
#include "protocol/trans_types.h"
#include "quendal/card_trans.h"

namespace {

using quendal::Reported;

TEST(TransTypes, EachCodeSteersTheCallAsTheRulesSay) {
  struct Row {
    const char* code;
    bool moves_money;  // amount checked, asked again after a time-out
    Reported reported;
    bool stamp_kept;
    const char* report_type;
  } rows[] = {
      {"30", true, Reported::kAlways, false, "01"},
      {"40", true, Reported::kAlways, false, "05"},
      {"92", false, Reported::kNever, false, "04"},
      {"93", false, Reported::kWhenApproved, true, "03"},
      {"80", false, Reported::kNever, false, "04"},
      {"91", false, Reported::kNever, false, "04"},
  };
  ASSERT_EQ(quendal::kTransTypeCount, sizeof rows / sizeof rows[0]);
  for (size_t i = 0; i < quendal::kTransTypeCount; ++i) {
    const Row& r = rows[i];
    const quendal::TransType& t = quendal::kTransTypes[i];
    // The table's order is the order the request check compares codes in.
    EXPECT_STREQ(t.code, r.code);
    EXPECT_EQ(quendal::find_trans_type(r.code), &t) << r.code;
    EXPECT_EQ(t.moves_money, r.moves_money) << r.code;
    EXPECT_EQ(quendal::moves_money(r.code), r.moves_money) << r.code;
    EXPECT_EQ(t.reported, r.reported) << r.code;
    EXPECT_EQ(t.stamp_kept, r.stamp_kept) << r.code;
    EXPECT_EQ(quendal::keeps_stamp(r.code), r.stamp_kept) << r.code;
    EXPECT_STREQ(quendal::report_type_of(r.code), r.report_type) << r.code;
  }
  EXPECT_STREQ(quendal::kTransTypes[0].name, "sale");
  EXPECT_STREQ(quendal::kTransTypes[1].name, "refund");
  EXPECT_STREQ(quendal::kTransTypes[3].name, "query");
}

TEST(TransTypes, UnknownCodesAreRefusedAndReportedAsOther) {
  for (const char* code : {"00", "31", "03", "  ", "9 "}) {
    EXPECT_EQ(quendal::find_trans_type(code), nullptr) << code;
    EXPECT_FALSE(quendal::moves_money(code)) << code;
    EXPECT_FALSE(quendal::keeps_stamp(code)) << code;
    EXPECT_STREQ(quendal::report_type_of(code), "04") << code;
  }
  EXPECT_EQ(quendal::find_trans_type(nullptr), nullptr);
}

TEST(TransTypes, OperationNumbersMapAndEveryOtherNumberIsASale) {
  const char* const by_number[] = {"30", "30", "92", "93", "30", "40", "80", "30"};  // 0 to 7
  for (long op = 0; op < 8; ++op) {
    EXPECT_STREQ(quendal::trans_type_for_operation(op).code, by_number[op]) << op;
  }
  EXPECT_STREQ(quendal::trans_type_for_operation(quendal::kQueryOperation).code,
               quendal::kQueryCode);
  for (long op : {-1L, 15L, 99L, 91L, 93L}) {
    EXPECT_STREQ(quendal::trans_type_for_operation(op).code, "30") << op;
  }
}

TEST(ResultLayout, AreasFollowEachOtherAndFillTheCallersBuffer) {
  namespace a = quendal::final_answer;
  const quendal::Span areas[] = {
      a::kHead,       a::kTransType, a::kArea4,   a::kRespCode, a::kRespText, a::kArea48,
      a::kRef15,      a::kAmount,    a::kArea81,  a::kArea87,   a::kText2,    a::kArea142,
      a::kCardNumber, a::kExpiry,    a::kArea173, a::kDateTime, a::kArea193,  a::kArea199,
      a::kArea211,    a::kArea217,   a::kStamp,   a::kArea229,  a::kTail};
  size_t at = 0;
  for (const quendal::Span& s : areas) {
    EXPECT_EQ(s.at, at);
    at = s.end();
  }
  EXPECT_EQ(at, static_cast<size_t>(QUENDAL_RESULT_SIZE));
  EXPECT_EQ(a::kCardNumber.at, 150u);
  EXPECT_EQ(a::kExpiry.at, 169u);
  EXPECT_EQ(a::kDateTime.at, 179u);
  EXPECT_EQ(a::kStamp.at, 223u);
}

// The report's builder knows where it put the card number and the expiry, even when a text before
// them holds separators (a GBK character's second byte may be '|') and the number is short.
TEST(ResultLayout, ReportFieldsAreFoundByPlaceNotByText) {
  quendal::ResultRecord r;
  std::memset(&r, ' ', sizeof r);
  std::memcpy(r.trans_type, "30", 2);
  std::memcpy(r.resp_code, "00", 2);
  std::memcpy(r.text2, "\xB0|\xB0|OK", 6);  // two characters whose second byte is '|'
  std::memcpy(r.card_number, "  4111111111111111", 18);
  std::memcpy(r.expiry, "1230", 4);
  std::memcpy(r.date_time, "20091231235958", 14);
  std::memcpy(r.amount, "000000012345", 12);
  char ref[64] = {'R', 'E', 'F', '|', '1'};
  quendal::CInsurance message;
  message.SetBusinessRef(ref);
  message.SetResultRecord(&r);
  const int n = message.Pack();
  const std::string bytes(message.Data(), static_cast<size_t>(n));
  namespace report = quendal::result_report;
  auto field = [&](int k) {
    const quendal::Span s = message.FieldSpan(k);
    return bytes.substr(s.at, s.width);
  };
  EXPECT_EQ(field(report::kCardNumber), "4111111111111111");
  EXPECT_EQ(field(report::kExpiry), "12/30");
  EXPECT_EQ(field(report::kFixedCode), report::kFixedCodeText);
  EXPECT_EQ(field(report::kMessageType), "01");
  EXPECT_EQ(field(report::kTransType), "30");
  EXPECT_EQ(field(report::kAmount), "123.45");
  EXPECT_EQ(field(report::kDate), "2009/12/31");
  EXPECT_EQ(field(report::kTime), "23:59:58");
  // The last field ends the message, its separator after it.
  const quendal::Span last = message.FieldSpan(report::kFieldCount);
  EXPECT_EQ(last.end() + 1, bytes.size());
  EXPECT_EQ(message.FieldSpan(0).width, 0u);
  EXPECT_EQ(message.FieldSpan(report::kFieldCount + 1).width, 0u);
}

}  // namespace
