#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/error.h"
#include "common/texts.h"
#include "gbk_util.h"
#include "support/readable_texts.h"

namespace quendal {
namespace {

using quendal_test::gbk_to_utf8_strict;

// The rows every caller has known since the first version keep their places (code 19 last of
// them); the journal's rows follow, then the keyed calls'.
TEST(ErrorTable, RowsInOrderWithTheirFlags) {
  const int codes[] = {177, 178, 179, 180, 181, 182, 186, 187, 188, 189, 190,
                       191, 196, 197, 198, 199, 200, 201, 202, 203, 206, 19,
                       207, 208, 209, 210, 211, 212, 213, 214, 215, 216};
  ASSERT_EQ(kErrorTableRows, 32);
  EXPECT_EQ(kErrorTable[21].code, 19);
  std::set<int> flagged = {177, 196, 197, 198, 199, 200, 201, 202};
  for (int i = 0; i < kErrorTableRows; ++i) {
    EXPECT_EQ(kErrorTable[i].code, codes[i]) << "row " << i;
    EXPECT_EQ(kErrorTable[i].cancel_pos, flagged.count(codes[i]) ? 1 : 0) << codes[i];
    EXPECT_LE(std::strlen(kErrorTable[i].text), 40u);
  }
}

// The bytes each row returns, written out here independently of the readable list the build
// converts: a converter that maps one character differently changes what every till shows.
TEST(ErrorTable, GbkBytesAreExactlyTheSpecified) {
  struct Row {
    int code;
    const char* gbk;
  };
  static const Row kExpected[] = {
      {177, "LRC\xd0\xa3\xd1\xe9\xb4\xed\xce\xf3"},
      {178,
       "\xb4\xf2\xbf\xaa"
       "COM\xb4\xed\xce\xf3"},
      {179,
       "\xbd\xd3\xca\xd5"
       "COM\xb4\xed\xce\xf3"},
      {180,
       "\xb7\xa2\xcb\xcd"
       "COM\xb4\xed\xce\xf3"},
      {181,
       "\xbd\xd3\xca\xd5"
       "COM\xca\xfd\xbe\xdd\xb3\xac\xca\xb1"},
      {182, "\xb2\xe2\xca\xd4\xb4\xae\xbf\xda\xca\xa7\xb0\xdc"},
      {186, "\xb2\xd9\xd7\xf7\xc0\xe0\xd0\xcd\xb4\xed\xce\xf3"},
      {187, "\xbd\xbb\xd2\xd7\xc0\xe0\xd0\xcd\xb4\xed\xce\xf3"},
      {188, "\xcd\xf8\xc2\xe7\xb8\xf1\xca\xbd\xb4\xed\xce\xf3"},
      {189, "\xca\xfd\xbe\xdd\xb8\xf1\xca\xbd\xb4\xed\xce\xf3"},
      {190, "\xbd\xf0\xb6\xee\xca\xe4\xc8\xeb\xb4\xed\xce\xf3"},
      {191, "\xb1\xa3\xcf\xd5\xb4\xfa\xb9\xab\xcb\xbe\xba\xc5\xb4\xed\xce\xf3"},
      {196, "\xb4\xf2\xbf\xaa\xd2\xf8\xd0\xd0\xd6\xf7\xbb\xfaSocket\xb4\xed\xce\xf3"},
      {197,
       "\xcf\xf2\xd2\xf8\xd0\xd0\xd6\xf7\xbb\xfa\xb7\xa2\xcb\xcd\xca\xfd\xbe\xdd\xb4\xed\xce\xf3"},
      {198,
       "\xb4\xd3\xd2\xf8\xd0\xd0\xd6\xf7\xbb\xfa\xbd\xd3\xca\xd5\xca\xfd\xbe\xdd\xb4\xed\xce\xf3"},
      {199, "\xb4\xf2\xbf\xaa\xb1\xa3\xcf\xd5\xd6\xf7\xbb\xfaSocket\xb4\xed\xce\xf3"},
      {200,
       "\xcf\xf2\xb1\xa3\xcf\xd5\xd6\xf7\xbb\xfa\xb7\xa2\xcb\xcd\xca\xfd\xbe\xdd\xb4\xed\xce\xf3"},
      {201,
       "\xb4\xd3\xb1\xa3\xcf\xd5\xd6\xf7\xbb\xfa\xbd\xd3\xca\xd5\xca\xfd\xbe\xdd\xb4\xed\xce\xf3"},
      {202, "\xb4\xf2\xbf\xaaHosts\xce\xc4\xbc\xfe\xb4\xed\xce\xf3"},
      {203, "\xb1\xa3\xcf\xd5\xb9\xab\xcb\xbe\xcd\xf8\xc2\xe7\xb2\xe2\xca\xd4\xca\xa7\xb0\xdc"},
      {206, "\xb2\xd9\xd7\xf7\xc8\xa1\xcf\xfb"},
      {19, "\xbd\xbb\xd2\xd7\xbd\xf0\xb6\xee\xb4\xed\xce\xf3"},
      {207, "\xd0\xb4\xbd\xbb\xd2\xd7\xc8\xd5\xd6\xbe\xb4\xed\xce\xf3"},
      {208, "\xbd\xbb\xd2\xd7\xd2\xd1\xb3\xc9\xb9\xa6,\xc7\xeb\xce\xf0\xd6\xd8\xb8\xb4"},
      {209, "\xc7\xb0\xb1\xca\xbd\xbb\xd2\xd7\xce\xb4\xbe\xf6,\xc7\xeb\xcf\xc8\xb4\xa6\xc0\xed"},
      {210, "\xd6\xa7\xb8\xb6\xbc\xfc\xb4\xed\xce\xf3"},
      {211,
       "\xb4\xcb\xbd\xbb\xd2\xd7\xc0\xe0\xd0\xcd\xb2\xbb\xd6\xa7\xb3\xd6\xd6\xa7\xb8\xb6\xbc\xfc"},
      {212, "\xb8\xc3\xd6\xa7\xb8\xb6\xd5\xfd\xd4\xda\xb4\xa6\xc0\xed\xd6\xd0"},
      {213, "\xd6\xa7\xb8\xb6\xbc\xfc\xd2\xd1\xd3\xc3\xd3\xda\xc6\xe4\xcb\xfb\xbd\xbb\xd2\xd7"},
      {214,
       "\xd2\xd1\xbf\xdb\xbf\xee,\xb1\xa3\xcf\xd5\xd6\xf7\xbb\xfa\xce\xb4\xcd\xa8\xd6\xaa,"
       "\xce\xf0\xd6\xd8\xb8\xb4\xca\xd5\xb7\xd1"},
      {215,
       "\xbd\xbb\xd2\xd7\xc8\xd5\xd6\xbe\xd2\xd1\xb1\xbb\xcc\xe6\xbb\xbb,"
       "\xce\xb4\xbe\xad\xc2\xd6\xbb\xbb"},
      {216, "\xbd\xbb\xd2\xd7\xc8\xd5\xd6\xbe\xc3\xa6,\xc7\xeb\xc9\xd4\xba\xf3\xd6\xd8\xca\xd4"},
  };
  ASSERT_EQ(sizeof kExpected / sizeof kExpected[0], static_cast<size_t>(kErrorTableRows));
  for (int i = 0; i < kErrorTableRows; ++i) {
    EXPECT_EQ(kErrorTable[i].code, kExpected[i].code) << "row " << i;
    EXPECT_EQ(std::string(kErrorTable[i].text), std::string(kExpected[i].gbk)) << kExpected[i].code;
  }
}

// Every GBK text decodes to exactly its readable form in the list, and so does every status text.
TEST(ErrorTable, EveryTextDecodesToItsReadableForm) {
  ASSERT_EQ(sizeof quendal_test::kReadableErrors / sizeof quendal_test::kReadableErrors[0],
            static_cast<size_t>(kErrorTableRows));
  for (int i = 0; i < kErrorTableRows; ++i) {
    EXPECT_EQ(kErrorTable[i].code, quendal_test::kReadableErrors[i].code);
    EXPECT_EQ(gbk_to_utf8_strict(kErrorTable[i].text), quendal_test::kReadableErrors[i].utf8)
        << kErrorTable[i].code;
  }
  for (const quendal_test::ReadableText& t : quendal_test::kReadableStatusTexts) {
    EXPECT_EQ(gbk_to_utf8_strict(t.gbk), t.utf8);
  }
}

// Causes that share a row raise its code; every row is found by its code, the rows after code 19
// too, with its own text and flag.
TEST(ErrorTable, EveryCodeFillsAnErrorFromItsRow) {
  static_assert(kUnknownFrameKind == kDataFormatError && kForeignAnswer == 189);
  static_assert(kJournalWriteError == 207 && kAlreadyPaid == 208 && kEarlierUnresolved == 209);
  std::set<int> seen;
  for (const ErrorRow& row : kErrorTable) {
    EXPECT_TRUE(seen.insert(row.code).second) << "code " << row.code << " has two rows";
    CError e = table_error(row.code);
    EXPECT_EQ(e.code, row.code);
    EXPECT_EQ(e.cancel_pos, row.cancel_pos) << row.code;
    EXPECT_EQ(std::string(e.text, e.TextLength()), row.text) << row.code;
  }
}

TEST(ErrorTable, KnownByteLengths) {
  EXPECT_EQ(std::strlen(table_error(178).text), 11u);  // "打开COM错误"
  EXPECT_EQ(table_error(191).TextLength(), 16u);       // "保险代公司号错误"
  EXPECT_EQ(table_error(199).TextLength(), 22u);       // "打开保险主机Socket错误"
  EXPECT_EQ(table_error(206).TextLength(), 8u);        // "操作取消"
}

TEST(CError, SetFromTableFillsCodeTextAndFlag) {
  CError e;
  e.SetFromTable(196);
  EXPECT_EQ(e.code, 196);
  EXPECT_EQ(e.cancel_pos, 1);
  EXPECT_EQ(gbk_to_utf8_strict(std::string(e.text, e.TextLength())), "打开银行主机Socket错误");

  e.SetFromTable(19);  // the last row is found too
  EXPECT_EQ(e.code, 19);
  EXPECT_EQ(e.cancel_pos, 0);

  // An unknown code clears only the text.
  e.code = 77;
  e.cancel_pos = 1;
  e.SetFromTable(5);
  EXPECT_EQ(e.code, 77);
  EXPECT_EQ(e.cancel_pos, 1);
  EXPECT_EQ(e.TextLength(), 0u);

  e.Clear();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.cancel_pos, 0);
}

TEST(CError, FullWidthTextHasNoTerminator) {
  CError e;
  std::string forty(40, 'X');
  e.SetText((forty + "overflow").c_str(), 48);
  EXPECT_EQ(std::string(e.text, 40), forty);
  EXPECT_EQ(e.TextLength(), 40u);
}

}  // namespace
}  // namespace quendal
