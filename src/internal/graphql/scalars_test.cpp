/*
 * Checks the exact bytes the scalar writers append, each time starting from an empty buffer, and
 * both outcomes of reading an upload.
 */
#include "internal/graphql/scalars.h"

#include <gtest/gtest.h>

namespace quorvel::graphql {
namespace {

using model::Value;

// The seconds count is UTC and the offset shifts only the printed clock: 10:30 plus 7200 seconds
// prints as 12:30 with +02:00. Trailing zeros of the fraction are dropped, so 250000000
// nanoseconds give .25.
TEST(ScalarWriterTest, Time) {
  struct Case {
    model::Time t;
    std::string out;
  };
  // 2024-05-01T10:30:00Z is 1714559400.
  std::vector<Case> cases = {
      {{1714559400, 0, 0}, "\"2024-05-01T10:30:00Z\""},
      {{1714559400, 250000000, 7200}, "\"2024-05-01T12:30:00.25+02:00\""},
      {{1714559400, 1, -3600}, "\"2024-05-01T09:30:00.000000001-01:00\""},
      {{-62135596800 + 1, 0, 0}, "\"0001-01-01T00:00:01Z\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendTime(out, c.t);
    EXPECT_EQ(out, c.out);
  }
  EXPECT_TRUE(model::Time().IsZero());
}

TEST(ScalarWriterTest, QuotedString) {
  struct Case {
    std::string in, out;
  };
  // One literal is split after \xff because the hex escape would otherwise swallow the following
  // b. The last input encodes a surrogate, so its three bytes give three replacements.
  std::vector<Case> cases = {
      {"a\t\n\r\"\\b", R"("a\t\n\r\"\\b")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001F\u0000")"},
      {"/\x7f\xc3\xa9\xe2\x80\xa8", "\"/\x7f\xc3\xa9\xe2\x80\xa8\""},
      // Bytes that are not UTF-8 become U+FFFD, one for each such byte.
      {"a\xff"
       "b\xc3",
       "\"a\xef\xbf\xbd"
       "b\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(ScalarReaderTest, Upload) {
  gqlserver::Context ctx;
  EXPECT_EQ(UnmarshalUpload(ctx, Value::String("f")).error().message, "string is not an Upload");
  model::Upload u;
  u.file_name = "a.tar";
  EXPECT_EQ(
      UnmarshalUpload(ctx, Value::FromUpload(std::make_shared<model::Upload>(u))).value().file_name,
      "a.tar");
}

}  // namespace
}  // namespace quorvel::graphql
