/*
 * Checks the text form of the model's enums through the GraphQL library's ParseEnum and EnumName.
 * One helper takes each enum's full list of names through a round trip, a table of refused values
 * pins the exact error texts, and a last test pins the default of an enum member.
 */
#include "internal/graphql/model/models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphql/exec/enum.h"

namespace quorvel::graphql::model {
namespace {

using gqlserver::EnumName;
using gqlserver::EnumTypeOf;
using gqlserver::ParseEnum;
using gqlserver::SchemaEnum;

// Every value of an enum reads back to itself from its name, in schema order.
template <SchemaEnum E>
void ExpectRoundTrip(const std::vector<std::string>& names) {
  // The sizes are compared first, so a value added to the schema but not to the test's list fails
  // here.
  const auto& type = EnumTypeOf<E>();
  ASSERT_EQ(type.values.size(), names.size()) << type.name;
  for (size_t i = 0; i < names.size(); ++i) {
    auto e = ParseEnum<E>(Value::Enum(names[i]));
    ASSERT_TRUE(e.has_value()) << names[i];
    // The position in the list must equal the enumerator's number, so reordering the values fails
    // too.
    EXPECT_EQ(static_cast<size_t>(*e), i);
    EXPECT_EQ(EnumName(*e), names[i]);
  }
}

TEST(EnumTest, EveryValueRoundTripsByItsWireName) {
  ExpectRoundTrip<AuthRole>({"AUTHENTICATED", "ADMIN", "USER"});
  ExpectRoundTrip<Role>({"ADMIN", "USER"});
  ExpectRoundTrip<ToolHashType>({"public", "shared"});
  EXPECT_EQ(EnumName(ToolHashType::kShared), "shared");
}

// Turns a success into an empty error, so that a case that is wrongly accepted shows as a mismatch
// with its expected text.
template <typename T>
base::Error ErrorOf(const base::Expected<T>& r) {
  return r ? base::Error() : r.error();
}

TEST(EnumTest, RefusesAnyOtherName) {
  struct Case {
    std::string name;
    base::Error (*parse)(const Value&);
    Value value;
    std::string error;
  };
  // The plus sign turns each lambda into a plain function pointer, the type that Case::parse has.
  auto role = +[](const Value& v) { return ErrorOf(ParseEnum<Role>(v)); };
  auto hash = +[](const Value& v) { return ErrorOf(ParseEnum<ToolHashType>(v)); };
  auto auth = +[](const Value& v) { return ErrorOf(ParseEnum<AuthRole>(v)); };
  std::vector<Case> cases = {
      {"role number", role, Value::Int(1), "enums must be strings"},
      {"role null", role, Value::Null(), "enums must be strings"},
      {"role outside", role, Value::String("OWNER"), "OWNER is not a valid Role"},
      {"role empty", role, Value::String(""), " is not a valid Role"},
      {"hash upper", hash, Value::String("PUBLIC"), "PUBLIC is not a valid ToolHashType"},
      {"auth lower", auth, Value::String("admin"), "admin is not a valid AuthRole"},
  };
  for (const auto& c : cases) {
    base::Error err = c.parse(c.value);
    EXPECT_EQ(err ? err.text() : "", c.error) << c.name;
  }
}

// An enum member starts as the enum's first value, never as no value.
TEST(EnumTest, MemberStartsAsTheFirstValue) {
  EXPECT_EQ(OrganizationMembership().Role, Role::kAdmin);
  // Role has the numbers 0 and 1, so 2 is the first one without a name.
  EXPECT_EQ(EnumName(static_cast<Role>(2)), std::nullopt);
}

}  // namespace
}  // namespace quorvel::graphql::model
