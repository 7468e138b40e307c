// Where each fact stands in the terminal's final answer (the result record) and in the result
// report sent to the business host. Masking, the trace, the journal, the report and the simulator
// all take their places from here.
//
// The terminal fills several areas of the final answer that the library only carries to the
// business host; nothing this system does with them tells what they mean, so they keep neutral
// names after their offset (area87, ...) and are known by the report field that carries them.
#pragma once

#include <cstddef>

namespace quendal {

// `width` bytes from byte `at`.
struct Span {
  size_t at;
  size_t width;
  constexpr size_t end() const { return at + width; }
};

// The final answer's whole size, and the size of the caller's result buffer: the public header's
// QUENDAL_RESULT_SIZE is the same number (the driver checks that at compile time).
constexpr size_t kResultSize = 555;

namespace final_answer {

constexpr Span kHead{0, 2};           // not read by this system
constexpr Span kTransType{2, 2};      // the transaction type, as in the request
constexpr Span kArea4{4, 2};          // not read by this system
constexpr Span kRespCode{6, 2};       // two digits; "00" is approved
constexpr Span kRespText{8, 40};      // GBK
constexpr Span kArea48{48, 6};        // not read by this system
constexpr Span kRef15{54, 15};        // the request's reference as the terminal returns it
constexpr Span kAmount{69, 12};       // twelve digits, the last two hundredths
constexpr Span kArea81{81, 6};        // not read by this system
constexpr Span kArea87{87, 15};       // report field 6
constexpr Span kText2{102, 40};       // the second text, GBK
constexpr Span kArea142{142, 8};      // report field 7
constexpr Span kCardNumber{150, 19};  // report field 9; masked wherever it is written down
constexpr Span kExpiry{169, 4};       // two pairs of digits, report field 10; never written down
constexpr Span kArea173{173, 6};      // report field 8
constexpr Span kDateTime{179, 14};    // YYYYMMDDhhmmss, report fields 18 and 19
constexpr Span kArea193{193, 6};      // report field 14
constexpr Span kArea199{199, 12};     // report field 13
constexpr Span kArea211{211, 6};      // report field 11
constexpr Span kArea217{217, 6};      // report field 17
constexpr Span kStamp{223, 6};        // the request's stamp as the terminal returns it; field 12
constexpr Span kArea229{229, 6};      // not read by this system
constexpr Span kTail{235, 320};       // not read by this system

// Everything up to the last byte anything reads.
constexpr size_t kReadEnd = kArea229.end();

static_assert(kTail.end() == kResultSize, "the final answer's areas fill its 555 bytes");

}  // namespace final_answer

// The result report: a four-digit length, then fields each followed by '|'. Fields are numbered
// from 1 in the order they are sent.
namespace result_report {

constexpr size_t kLengthDigits = 4;
constexpr char kSeparator = '|';
constexpr int kFieldCount = 21;

constexpr int kMessageType = 1;
constexpr int kRespCode = 2;
constexpr int kBusinessRef = 3;
constexpr int kText = 4;  // the second text when approved, the response text otherwise
constexpr int kFixedCode = 5;
constexpr int kCardNumber = 9;
constexpr int kExpiry = 10;  // the final answer's two pairs around a '/'
constexpr int kTransType = 15;
constexpr int kAmount = 16;
constexpr int kDate = 18;
constexpr int kTime = 19;
constexpr int kBusinessRefAgain = 20;
constexpr int kRef15 = 21;

// The fixed code of field 5, the same in every report.
constexpr char kFixedCodeText[] = "01051000";

// Field 10 as sent: the expiry's first pair, a '/', its second pair.
constexpr Span kExpiryFirstPair{0, 2};
constexpr Span kExpirySecondPair{3, 2};

}  // namespace result_report

}  // namespace quendal
