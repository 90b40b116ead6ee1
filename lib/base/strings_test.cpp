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

TEST(StringsTest, PercentAndQueryDecoding) {
  struct Case {
    std::string_view in, path, query;
  } cases[] = {
      {"a%2Fb%2fc", "a/b/c", "a/b/c"},
      {"a+b%20c", "a+b c", "a b c"},
      {"%2B", "+", "+"},
      // A "%" without two hexadecimal digits stands as it is.
      {"%", "%", "%"},
      {"%4", "%4", "%4"},
      {"%zz%4g", "%zz%4g", "%zz%4g"},
      {"%00%ff", std::string_view("\0\xff", 2), std::string_view("\0\xff", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentDecode(c.in), c.path) << c.in;
    EXPECT_EQ(QueryDecode(c.in), c.query) << c.in;
  }
}

TEST(StringsTest, HtmlEscape) {
  EXPECT_EQ(HtmlEscape(R"(<a href="x" title='y'>&amp;</a>)"),
            "&lt;a href=&#34;x&#34; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  EXPECT_EQ(HtmlEscape("plain \xc3\xa4"), "plain \xc3\xa4");
}

}  // namespace
}  // namespace base
