#include "base/strings.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(StringsTest, HexDigit) {
  std::string digits = "0123456789abcdefABCDEF";
  int want[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(HexDigit(digits[i]), want[i]) << digits[i];
  for (char c : std::string("gG/:@`\0\xff", 8)) EXPECT_EQ(HexDigit(c), -1) << int(c);
}

TEST(StringsTest, LowerTouchesOnlyAsciiLetters) {
  EXPECT_EQ(Lower("Content-TYPE: A/Z@[`{"), "content-type: a/z@[`{");
  // UTF-8 bytes of "ÄÖ" stay as they are, whatever the locale says of them.
  EXPECT_EQ(Lower("\xc3\x84\xc3\x96X"), "\xc3\x84\xc3\x96x");
}

TEST(StringsTest, Trimming) {
  struct Case {
    std::string_view in, blanks, space;
  } cases[] = {
      {"", "", ""},
      {" \t ", "", ""},
      {" a b\t", "a b", "a b"},
      {"\r\na\n", "\r\na\n", "a"},
      // NO-BREAK SPACE and IDEOGRAPHIC SPACE are Unicode white space.
      {"\xc2\xa0x\xe3\x80\x80", "\xc2\xa0x\xe3\x80\x80", "x"},
      // A byte that is not UTF-8 stops the trimming of its side.
      {" \xff x \xc2", "\xff x \xc2", "\xff x \xc2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimBlanks(c.in), c.blanks) << c.in;
    EXPECT_EQ(TrimSpace(c.in), c.space) << c.in;
  }
}

}  // namespace
}  // namespace base
