// The body of the terminal's final answer: fixed-width character fields, laid out as
// protocol/result_layout.h says (the asserts below hold the two together). The driver reads the
// response code and text; the result report carries the record to the business host.
#pragma once

#include <cstddef>

#include "protocol/result_layout.h"

namespace quendal {

struct ResultRecord {
  char area0[2];
  char trans_type[2];  // as in the transaction record
  char area4[2];
  char resp_code[2];   // two digits; "00" is approved
  char resp_text[40];  // GBK
  char area48[6];
  char ref15[15];   // the transaction record's ref15 as the terminal returns it
  char amount[12];  // twelve digits, the last two hundredths
  char area81[6];
  char area87[15];
  char text2[40];  // second text, GBK
  char area142[8];
  char card_number[19];
  char expiry[4];  // two pairs of digits
  char area173[6];
  char date_time[14];  // YYYYMMDDhhmmss
  char area193[6];
  char area199[12];
  char area211[6];
  char area217[6];
  char stamp[6];  // the transaction record's stamp as the terminal returns it
  char area229[6];
  char area235[320];
};
static_assert(sizeof(ResultRecord) == kResultSize, "the result record is the final answer's size");

// Each member where the layout puts it.
#define QUENDAL_RESULT_AT(member, span)                                       \
  static_assert(offsetof(ResultRecord, member) == final_answer::span.at &&    \
                    sizeof(ResultRecord::member) == final_answer::span.width, \
                #member " stands where the layout says")
QUENDAL_RESULT_AT(trans_type, kTransType);
QUENDAL_RESULT_AT(resp_code, kRespCode);
QUENDAL_RESULT_AT(resp_text, kRespText);
QUENDAL_RESULT_AT(ref15, kRef15);
QUENDAL_RESULT_AT(amount, kAmount);
QUENDAL_RESULT_AT(area87, kArea87);
QUENDAL_RESULT_AT(text2, kText2);
QUENDAL_RESULT_AT(area142, kArea142);
QUENDAL_RESULT_AT(card_number, kCardNumber);
QUENDAL_RESULT_AT(expiry, kExpiry);
QUENDAL_RESULT_AT(area173, kArea173);
QUENDAL_RESULT_AT(date_time, kDateTime);
QUENDAL_RESULT_AT(area193, kArea193);
QUENDAL_RESULT_AT(area199, kArea199);
QUENDAL_RESULT_AT(area211, kArea211);
QUENDAL_RESULT_AT(area217, kArea217);
QUENDAL_RESULT_AT(stamp, kStamp);
QUENDAL_RESULT_AT(area229, kArea229);
QUENDAL_RESULT_AT(area235, kTail);
#undef QUENDAL_RESULT_AT

}  // namespace quendal
