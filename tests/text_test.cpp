// The string helpers written once for the library, the command, the simulators and the tests.
#include "codec/text.h"

#include <gtest/gtest.h>

#include <string>

#include "common/card_mask.h"
#include "protocol/result_layout.h"

namespace {

TEST(Text, HexBothWaysAndNothingButPairsOfDigitsDecodes) {
  const std::string bytes("\x00\x7f\xa5\xff", 4);
  EXPECT_EQ(quendal::hex_encode(bytes.data(), bytes.size()), "007fa5ff");
  EXPECT_EQ(quendal::hex_encode(bytes.data(), bytes.size(), true, ' '), "00 7F A5 FF");
  std::string back = "left over";
  EXPECT_TRUE(quendal::hex_decode("007FA5ff", &back));
  EXPECT_EQ(back, bytes);
  // An odd count, blanks, signs (which strtol took) and other letters are refused whole.
  for (const char* bad : {"0", "0g", " 1", "+1", "-1", "0x", "00 1"}) {
    back = "left over";
    EXPECT_FALSE(quendal::hex_decode(bad, &back)) << bad;
    EXPECT_TRUE(back.empty()) << bad;
  }
}

TEST(Text, TrimmedAndAmountText) {
  EXPECT_EQ(quendal::trimmed(std::string("  AB C \0\0", 9).data(), 9), "AB C");
  EXPECT_EQ(quendal::trimmed("    ", 4), "");
  struct Case {
    const char* digits;
    const char* text;
  } cases[] = {{"000000012345", "123.45"},
               {"5", "0.05"},
               {"000000000000", "0.00"},
               {"100", "1.00"},
               {"", ""},
               {"12a", "12a"},
               {"       12345", "       12345"},
               {"1234567890123456", "1234567890123456"}};
  for (const Case& c : cases) EXPECT_EQ(quendal::amount_text(c.digits), c.text) << c.digits;
}

// GBK: a lead byte 0x81 to 0xFE takes the next byte along; 0x80 and 0xFF stand alone.
TEST(Text, GbkCharactersAreKeptWhole) {
  struct Case {
    std::string bytes;
    size_t whole;
  } cases[] = {{"AB", 2},       {"A\xB0", 1},    {"\xB0\xA1", 2}, {"\xB0\xA1\x81", 2},
               {"\x80\x80", 2}, {"\xFF\xB0", 1}, {"\xFE|", 2},    {"", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(quendal::gbk_whole_length(c.bytes.data(), c.bytes.size()), c.whole);
  }
}

// A frame carries less than the whole answer: what of the card data lies within it is masked,
// nothing beyond it is touched.
TEST(Text, CardDataOfACutAnswerIsMaskedWithinWhatIsThere) {
  namespace a = quendal::final_answer;
  std::string answer(quendal::kResultSize, '9');
  quendal::mask_card_data(&answer[0], a::kExpiry.at + 2);
  EXPECT_EQ(answer.substr(a::kCardNumber.at, a::kCardNumber.width), "999999*********9999");
  EXPECT_EQ(answer.substr(a::kExpiry.at, 4), "  99");
  std::string short_answer(a::kCardNumber.at + 8, '7');
  quendal::mask_card_data(&short_answer[0], short_answer.size());
  EXPECT_EQ(short_answer.substr(a::kCardNumber.at), "********");  // ten or fewer: masked whole
  std::string none(a::kCardNumber.at, '7');
  quendal::mask_card_data(&none[0], none.size());
  EXPECT_EQ(none, std::string(a::kCardNumber.at, '7'));
}

}  // namespace
