/*
 * Runs parse on in-memory text through one table of cases, and Load on real paths in a temporary
 * directory. A case compares the whole Table, so a surplus entry fails just as a wrong value does,
 * and the case name is printed to tell which row broke.
 */
#include "internal/dotenv/dotenv.h"

#include <gtest/gtest.h>

#include "files/files.h"
#include "testutil/testutil.h"

namespace quorvel::dotenv {
namespace {

// Several rows pin the order of the parser's steps. In A='"x"' the single quotes go first and then
// the double ones, leaving x; in A="x' the ends differ, so both characters stay.
TEST(DotenvTest, ParsesLines) {
  struct Case {
    const char* name;
    std::string_view text;
    Table want;
  } cases[] = {
      {"blanks around = and quotes", "A = \"x y\"  \n", {{"A", "x y"}}},
      {"single quotes come off, then double", "A='\"x\"'", {{"A", "x"}}},
      {"mismatched quotes stay", "A=\"x'", {{"A", "\"x'"}}},
      {"two quotes give the empty value, one stays", "A=\"\"\nB=\"", {{"A", ""}, {"B", "\""}}},
      {"comment after a bare value", "A=abc#def", {{"A", "abc"}}},
      {"# inside a quoted value belongs to it",
       "PW=\"p#ss=w\" # note\nQ='#'",
       {{"PW", "p#ss=w"}, {"Q", "#"}}},
      {"an unclosed quote does not hide a comment", "A=\"abc#def", {{"A", "\"abc"}}},
      {"only the first = splits", "A=b=c", {{"A", "b=c"}}},
      {"carriage returns are trimmed", "A=1\r\nB=\"2\"\r\n", {{"A", "1"}, {"B", "2"}}},
      {"later line wins", "A=1\nA=2", {{"A", "2"}}},
      {"comments, blanks and lines without =", "  # A=1\n\nplain\n   \t", {}},
      {"export becomes part of the name", "export B=1", {{"export B", "1"}}},
      {"empty name", "=v", {{"", "v"}}},
      {"unicode white space is trimmed",
       "\xc2\xa0K\xe2\x80\x83=\xe3\x80\x80v\xc2\x85",
       {{"K", "v"}}},
      {"no escapes", "A=\"a\\nb\"", {{"A", "a\\nb"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.name;
}

TEST(DotenvTest, LoadReadsTheFile) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / ".env", "TOKEN=abc\n");
  EXPECT_EQ(Load(dir / ".env").value(), (Table{{"TOKEN", "abc"}}));
  // An absent path must fail with an error recognisable as files::ErrNotExist, not merely with
  // some failure.
  auto missing = Load(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), files::ErrNotExist));
}

}  // namespace
}  // namespace quorvel::dotenv
