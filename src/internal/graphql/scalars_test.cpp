#include "internal/graphql/scalars.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel::graphql {
namespace {

using model::Value;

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

TEST(ScalarReaderTest, IDAndString) {
  PathNode arg;
  arg.key = "id";
  Context ctx({}, nullptr, &arg);
  struct Case {
    Value in;
    std::string id, str;
  };
  std::vector<Case> cases = {
      {Value::String("x"), "x", "x"},
      {Value::Number("1e3"), "1e3", "1e3"},
      {Value::Int(-42), "-42", "-42"},
      {Value::Float(1.5), "1.500000", "1.5"},
      {Value::Float(1e21), "1000000000000000000000.000000", "1000000000000000000000"},
      {Value::Bool(true), "true", "true"},
      {Value::Null(), "null", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnmarshalID(ctx, c.in).value(), c.id);
    EXPECT_EQ(UnmarshalString(ctx, c.in).value(), c.str);
  }
  auto bad = UnmarshalID(ctx, Value::List({}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "list is not a string");
  EXPECT_EQ(*bad.error().path, (Path{{"id", -1}}));
  EXPECT_FALSE(UnmarshalOptionalString(ctx, Value::Null()).value().has_value());
}

TEST(ScalarReaderTest, Float) {
  Context ctx;
  EXPECT_EQ(UnmarshalOptionalFloat(ctx, Value::Number("2.5")).value(), 2.5);
  EXPECT_EQ(UnmarshalOptionalFloat(ctx, Value::Int(3)).value(), 3.0);
  EXPECT_EQ(UnmarshalOptionalFloat(ctx, Value::String("0x1p3")).value(), 8.0);
  EXPECT_TRUE(std::isinf(*UnmarshalOptionalFloat(ctx, Value::String("Inf")).value()));
  EXPECT_TRUE(std::isnan(*UnmarshalOptionalFloat(ctx, Value::String("nan")).value()));
  EXPECT_FALSE(UnmarshalOptionalFloat(ctx, Value::Null()).value().has_value());
  // A hexadecimal mantissa needs its binary exponent; "nan" is only the word.
  for (const char* bad : {"abc", " 1", "1x", "", "1e999", "0x10", "-0X1.8", "nan(1)"}) {
    EXPECT_FALSE(UnmarshalOptionalFloat(ctx, Value::String(bad))) << bad;
  }
  EXPECT_EQ(UnmarshalOptionalFloat(ctx, Value::Bool(true)).error().message, "bool is not an float");
}

TEST(ScalarReaderTest, Upload) {
  Context ctx;
  EXPECT_EQ(UnmarshalUpload(ctx, Value::String("f")).error().message, "string is not an Upload");
  model::Upload u;
  u.file_name = "a.tar";
  EXPECT_EQ(
      UnmarshalUpload(ctx, Value::FromUpload(std::make_shared<model::Upload>(u))).value().file_name,
      "a.tar");
}

}  // namespace
}  // namespace quorvel::graphql
