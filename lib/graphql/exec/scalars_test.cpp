/*
 * Feeds hand-made values straight to the scalar readers and writers, with no schema or query in
 * between, and compares the value, the output text, the error message and the error path. The
 * reader tests share a fixture whose context points at one path node, so their errors are reported
 * under the argument "a". The writer test builds its own field context and writes into an Out,
 * replaced where the next case must start from empty text and kept where several writes are
 * checked as one string.
 */
#include "graphql/exec/scalars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gqlserver {
namespace {

using V = RawValue;

class ScalarReaderTest : public ::testing::Test {
 protected:
  // With no index set, the node shows up in an error path as {"a", -1}.
  ScalarReaderTest() { arg_.key = "a"; }
  // The context holds a pointer to arg_, so it must not outlive the fixture.
  Context ctx() const { return Context({}, nullptr, &arg_); }
  PathNode arg_;
};

TEST_F(ScalarReaderTest, IDAndString) {
  struct Case {
    V in;
    std::string id, str;
  };
  // Number text passes through unparsed, so "1e3" keeps its exponent. The two readers differ just
  // for floats, and even 1e21 is spelled out in full by both.
  const Case cases[] = {
      {V::String("x"), "x", "x"},
      {V::Number("1e3"), "1e3", "1e3"},
      {V::Int(-42), "-42", "-42"},
      {V::Float(1.5), "1.500000", "1.5"},
      {V::Float(1e21), "1000000000000000000000.000000", "1000000000000000000000"},
      {V::Bool(true), "true", "true"},
      {V::Null(), "null", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnmarshalID(ctx(), c.in).value(), c.id);
    EXPECT_EQ(UnmarshalString(ctx(), c.in).value(), c.str);
  }
  auto bad = UnmarshalID(ctx(), V::List({}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "list is not a string");
  EXPECT_EQ(*bad.error().path, (Path{{"a", -1}}));
}

TEST_F(ScalarReaderTest, Float) {
  EXPECT_EQ(UnmarshalFloat(ctx(), V::Number("2.5")).value(), 2.5);
  EXPECT_EQ(UnmarshalFloat(ctx(), V::Int(3)).value(), 3.0);
  // A mantissa of 1 times 2 to the power 3 is 8.
  EXPECT_EQ(UnmarshalFloat(ctx(), V::String("0x1p3")).value(), 8.0);
  // Written infinity passes because strtod sets no ERANGE for it, while "1e999" below overflows to
  // infinity with ERANGE and is refused.
  EXPECT_TRUE(std::isinf(UnmarshalFloat(ctx(), V::String("Inf")).value()));
  EXPECT_TRUE(std::isnan(UnmarshalFloat(ctx(), V::String("nan")).value()));
  // A hexadecimal mantissa needs its binary exponent; "nan" is only the word.
  for (const char* bad : {"abc", " 1", "1x", "", "1e999", "0x10", "-0X1.8", "nan(1)"}) {
    // The texts stop at different checks: "" and " 1" before strtod runs, "abc" and "1x" at the
    // unread rest, "1e999" at the range. "-0X1.8" shows that the sign is skipped before the
    // hexadecimal prefix is looked for.
    EXPECT_FALSE(UnmarshalFloat(ctx(), V::String(bad))) << bad;
  }
  EXPECT_EQ(UnmarshalFloat(ctx(), V::String("1x")).error().message, "parsing 1x: invalid syntax");
  EXPECT_EQ(UnmarshalFloat(ctx(), V::Bool(true)).error().message, "bool is not an float");
  EXPECT_EQ(UnmarshalFloat(ctx(), V::Null()).error().message, "null is not an float");
}

TEST_F(ScalarReaderTest, IntAndBoolean) {
  // Numbers inside variables' lists and input objects arrive as written.
  EXPECT_EQ(UnmarshalInt(ctx(), V::Int(-7)).value(), -7);
  EXPECT_EQ(UnmarshalInt(ctx(), V::Number("7")).value(), 7);
  // The integer parse stops at the point, so the text is read again as a double and accepted
  // because 7.0 has no fraction.
  EXPECT_EQ(UnmarshalInt(ctx(), V::Number("7.0")).value(), 7);
  EXPECT_EQ(UnmarshalInt(ctx(), V::Number("1e3")).value(), 1000);
  EXPECT_EQ(UnmarshalInt(ctx(), V::Int(INT32_MIN)).value(), INT32_MIN);
  struct Bad {
    V in;
    std::string message;
  };
  // "-2147483649" fits 64 bits and fails the range check of the integer parse, whereas "1e10" gets
  // there through the double. A float value is refused even when whole, since the reader has no
  // case for that kind.
  const Bad bad[] = {
      {V::Int(int64_t{INT32_MAX} + 1), "parsing 2147483648: value out of range"},
      {V::Number("-2147483649"), "parsing -2147483649: value out of range"},
      {V::Number("1e10"), "parsing 1e10: value out of range"},
      {V::Number("1.5"), "parsing 1.5: invalid syntax"},
      {V::String("x"), "parsing x: invalid syntax"},
      {V::Float(1), "float64 is not an int"},
      {V::Null(), "null is not an int"},
  };
  for (const Bad& b : bad) {
    auto r = UnmarshalInt(ctx(), b.in);
    ASSERT_FALSE(r) << b.message;
    EXPECT_EQ(r.error().message, b.message);
  }

  EXPECT_TRUE(UnmarshalBoolean(ctx(), V::Bool(true)).value());
  EXPECT_TRUE(UnmarshalBoolean(ctx(), V::String("TRUE")).value());
  // Text other than "true" reads as false and is no error.
  EXPECT_FALSE(UnmarshalBoolean(ctx(), V::String("yes")).value());
  EXPECT_EQ(UnmarshalBoolean(ctx(), V::Int(1)).error().message, "int64 is not a bool");
}

// The enumerators and kColorNames must keep the same order: kGreen is 1, and "GREEN" stands at
// index 1.
enum class Color { kRed, kGreen };
inline constexpr std::string_view kColorNames[] = {"RED", "GREEN"};
inline constexpr EnumType kColorType{"Color", kColorNames};
constexpr const EnumType& EnumTypeOf(Color) { return kColorType; }

TEST_F(ScalarReaderTest, NullableListsAndEnums) {
  // Readers nest from the outside in: null is settled first, then the list, then each entry as a
  // string, which turns the integer 2 into "2".
  constexpr auto kTags = UnmarshalOptional<UnmarshalList<UnmarshalString>>;
  EXPECT_EQ(kTags(ctx(), V::Null()).value(), std::nullopt);
  EXPECT_EQ(kTags(ctx(), V::List({V::String("a"), V::Int(2)})).value(),
            (std::vector<std::string>{"a", "2"}));
  // A single value stands for a list of one.
  EXPECT_EQ(kTags(ctx(), V::String("a")).value(), std::vector<std::string>{"a"});
  // An entry's error names its index.
  auto r = UnmarshalList<UnmarshalInt>(ctx(), V::List({V::Int(1), V::String("x")}));
  ASSERT_FALSE(r);
  // The entry's node hangs below the argument's node and carries an index but no key.
  EXPECT_EQ(*r.error().path, (Path{{"a", -1}, {"", 1}}));

  EXPECT_EQ(UnmarshalEnum<Color>(ctx(), V::Enum("RED")).value(), Color::kRed);
  EXPECT_EQ(UnmarshalEnum<Color>(ctx(), V::String("BLUE")).error().message,
            "BLUE is not a valid Color");
  // An integer is refused for its kind, before any name is compared.
  EXPECT_EQ(UnmarshalEnum<Color>(ctx(), V::Int(1)).error().message, "enums must be strings");
  EXPECT_EQ(UnmarshalOptional<UnmarshalEnum<Color>>(ctx(), V::Null()).value(), std::nullopt);
}

// A list of floats writes each entry under its index, so that an entry JSON
// cannot hold is null with its error at that index; a null in a list of
// non-null entries makes the list null.
TEST(ScalarWriterTest, ListsAndNullables) {
  ExecutionContext ec;
  FieldContext field;
  field.key = "f";
  const Context ctx({}, &ec, &field);
  const Selections none;
  TypeRef list{.name = "Float", .non_null = true, .list = true, .elem_non_null = true};

  Out out;
  const std::vector<double> floats = {1, 0.5, std::numeric_limits<double>::infinity()};
  // Infinity is written as null, yet the list survives: it collapses when an entry's writer
  // returns false, and the float's writer reports through out.pending instead.
  EXPECT_TRUE(Marshal<std::vector<double>>::Write(ec, ctx, out, none, floats, list));
  EXPECT_EQ(out.buf, "[1,0.5,null]");
  ASSERT_EQ(out.pending.size(), 1u);
  EXPECT_EQ(*out.pending[0].error.path, (Path{{"f", -1}, {"", 2}}));

  out = Out();
  using Maybe = std::vector<std::optional<int32_t>>;
  // The empty optional returns false, so the text already written is cut back to the list's start
  // and replaced by null.
  EXPECT_FALSE(Marshal<Maybe>::Write(ec, ctx, out, none, Maybe{1, std::nullopt}, list));
  EXPECT_EQ(out.buf, "null");
  list.elem_non_null = false;
  out = Out();
  EXPECT_TRUE(Marshal<Maybe>::Write(ec, ctx, out, none, Maybe{1, std::nullopt}, list));
  EXPECT_EQ(out.buf, "[1,null]");

  out = Out();
  EXPECT_TRUE(Marshal<std::optional<Color>>::Write(ec, ctx, out, none, Color::kGreen, {}));
  // False here says that null was written, not that the write failed.
  EXPECT_FALSE(Marshal<std::optional<bool>>::Write(ec, ctx, out, none, std::nullopt, {}));
  EXPECT_TRUE(Marshal<std::vector<std::string>>::Write(ec, ctx, out, none, {}, list));
  EXPECT_EQ(out.buf, R"("GREEN"null[])");

  // A value outside the enum (only a cast makes one) is null with a field
  // error, and makes a list of non-null entries null.
  ResponseContext errors;
  // The enum writer reports through ExecutionContext::Errorf, whose errors are collected here and
  // not in out.pending.
  ec.errors = &errors;
  out = Out();
  list.name = "Color";
  list.elem_non_null = true;
  const std::vector<Color> colors = {Color::kRed, static_cast<Color>(2)};
  EXPECT_FALSE(Marshal<std::vector<Color>>::Write(ec, ctx, out, none, colors, list));
  EXPECT_EQ(out.buf, "null");
  const std::vector<ResponseError> got = errors.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "Color cannot represent value 2");
  // The error keeps the entry's index although the list's own text is gone.
  EXPECT_EQ(*got[0].path, (Path{{"f", -1}, {"", 1}}));
}

}  // namespace
}  // namespace gqlserver
