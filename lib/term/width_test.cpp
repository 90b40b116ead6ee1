#include "term/width.h"

#include <gtest/gtest.h>

namespace term {
namespace {

TEST(WidthTest, CountsCells) {
  struct Case {
    const char* text;
    size_t want;
  } cases[] = {
      {"", 0},
      {"hello", 5},
      {"\x1b[1;38;2;1;2;3mbold\x1b[0m", 4},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", 4},
      {"tab\there", 7},  // control characters take no cell
      {"│ü", 2},
      {"e\xcc\x81", 1},  // e with a combining acute accent
      {"日本", 4},
      {"ok 🚀", 5},
      {"\xff\xfe", 2},  // invalid bytes count one each
  };
  for (const Case& c : cases) EXPECT_EQ(Width(c.text), c.want) << c.text;
}

TEST(WidthTest, TruncateCutsToTheCellsWithAClosingEllipsis) {
  struct Case {
    const char* text;
    size_t width;
    const char* want;
  } cases[] = {
      {"hello", 5, "hello"},  // as wide as allowed: kept whole
      {"hello", 4, "hel…"},
      {"hello", 1, "…"},
      {"hello", 0, ""},
      {"日本語", 4, "日…"},  // a wide character that would pass the bound is left out
      {"ae\xcc\x81xyz", 3, "ae\xcc\x81…"},  // the combining mark stays with its letter
      {"\x1b[1mbold\x1b[0m", 4, "\x1b[1mbold\x1b[0m"},
      {"\x1b[1mbolder\x1b[0m", 4, "\x1b[1mbol…"},
  };
  for (const Case& c : cases) {
    std::string got = Truncate(c.text, c.width);
    EXPECT_EQ(got, c.want) << c.text << " " << c.width;
    EXPECT_LE(Width(got), c.width);
  }
}

}  // namespace
}  // namespace term
