#include "graphql/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graphql/value.h"

namespace gqlserver {
namespace {

TEST(JsonTest, QuotedEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\tb\"c\x01", "\"a\\tb\\\"c\\u0001\""},
      {"\n\r\\\x1f", "\"\\n\\r\\\\\\u001F\""},
      {"a/b \xc3\xa9 \xe2\x80\xa8", "\"a/b \xc3\xa9 \xe2\x80\xa8\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      // Invalid UTF-8: a lone continuation byte, a truncated sequence, an
      // overlong form and a surrogate each become U+FFFD per byte.
      {"a\x80z", "\"a\xef\xbf\xbdz\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(JsonTest, FloatFormat) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {3, "3"},           {0.5, "0.5"},
      {123456, "123456"}, {0.0001, "0.0001"},
      {1e6, "1e+06"},     {1234567, "1.234567e+06"},
      {1e-5, "1e-05"},    {1e100, "1e+100"},
      {2.5e6, "2.5e+06"}, {0.1, "0.1"},
      {100, "100"},       {-0.0, "-0"},
      {-1.5, "-1.5"},     {123456.5, "123456.5"},
      {999999, "999999"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"}, {0.00012, "0.00012"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_TRUE(AppendFloat(out, c.in));
    EXPECT_EQ(out, c.out);
  }
  std::string out;
  EXPECT_FALSE(AppendFloat(out, std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(AppendFloat(out, std::nan("")));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace gqlserver

namespace gqlserver {
namespace {

// Client JSON (request bodies, WebSocket messages, variables) nested without
// bound must be refused, not held as a value whose copies and destruction
// recurse once per level.
TEST(JsonReadTest, NestingIsBounded) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(RawValueFromJSON(nested(kMaxJsonDepth)).has_value());
  auto deep = RawValueFromJSON(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "JSON nests deeper than 512 levels");
  EXPECT_FALSE(RawValueFromJSON("{\"v\":" + nested(1'000'000) + "}").has_value());
}

TEST(JsonReadTest, NumbersKeepTheirText) {
  // Negative zero, and numbers that no 64-bit float holds, stay as written,
  // also beside strings that look like them; other text is still refused.
  const std::string text =
      R"({"z":-0,"u":0,"big":1e999,"neg":-1e999,"s":"1e999 \" 2e999","long":1)" +
      std::string(400, '0') + R"(,"list":[1.5,-2e400]})";
  auto v = RawValueFromJSON(text);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->ToJSON(), text);
  EXPECT_EQ(v->Get("big")->kind, RawValue::Kind::kNumber);
  EXPECT_FALSE(RawValueFromJSON("[1e999,]"));
  EXPECT_FALSE(RawValueFromJSON("[1e999 2]"));
}

// Values take far more memory than their text: dense lists and objects are
// refused past the budget, long strings and numbers are not.
TEST(JsonReadTest, MemoryIsBoundedByTheTextSize) {
  auto dense = [](size_t n, std::string_view item) {
    std::string out = "{\"v\":[";
    for (size_t i = 0; i < n; ++i) out.append(i ? "," : "").append(item);
    return out + "]}";
  };
  struct Case {
    std::string name;
    std::string json;
    bool ok;
  } cases[] = {
      {"60,000 numbers", dense(60'000, "1"), true},
      {"400,000 numbers", dense(400'000, "1"), false},
      {"400,000 empty objects", dense(400'000, "{}"), false},
      {"300,000 members",
       "{" +
           [] {
             std::string m;
             for (int i = 0; i < 300'000; ++i) m += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
             return m;
           }() +
           "}",
       false},
      {"a 4 MiB string", "[\"" + std::string(4u << 20, 'a') + "\"]", true},
  };
  for (const auto& c : cases) {
    auto v = RawValueFromJSON(c.json);
    EXPECT_EQ(v.has_value(), c.ok) << c.name;
    if (!c.ok && !v) {
      EXPECT_EQ(v.error(), kJsonTooLarge) << c.name;
    }
  }
  EXPECT_FALSE(RawValueFromJSON(dense(100, "1"), 1000).has_value());
}

}  // namespace
}  // namespace gqlserver
