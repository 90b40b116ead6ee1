#include "internal/graphql/model/models.h"

#include <gtest/gtest.h>

namespace quorvel::graphql::model {
namespace {

TEST(EnumTest, UnmarshalGQL) {
  struct Case {
    std::string name;
    base::Error (*unmarshal)(const Value&);
    Value value;
    std::string error;  // empty: accepted
  };
  auto role = +[](const Value& v) { return Role().UnmarshalGQL(v); };
  auto hash = +[](const Value& v) { return ToolHashType().UnmarshalGQL(v); };
  auto auth = +[](const Value& v) { return AuthRole().UnmarshalGQL(v); };
  std::vector<Case> cases = {
      {"role number", role, Value::Int(1), "enums must be strings"},
      {"role null", role, Value::Null(), "enums must be strings"},
      {"role ok", role, Value::String("USER"), ""},
      {"hash upper", hash, Value::String("PUBLIC"), "PUBLIC is not a valid ToolHashType"},
      {"hash public", hash, Value::String("public"), ""},
      {"hash shared", hash, Value::String("shared"), ""},
      {"auth lower", auth, Value::String("admin"), "admin is not a valid AuthRole"},
      {"auth ok", auth, Value::String("AUTHENTICATED"), ""},
  };
  for (const auto& c : cases) {
    base::Error err = c.unmarshal(c.value);
    EXPECT_EQ(err ? err.text() : "", c.error) << c.name;
  }
}

TEST(EnumTest, KeepsInvalidTextAndMarshalsIt) {
  Role r;
  EXPECT_TRUE(r.UnmarshalGQL(Value::String("OWNER")));
  EXPECT_EQ(r.String(), "OWNER");
  EXPECT_FALSE(r.IsValid());
  std::string out;
  Role("USER").MarshalGQL(out);
  EXPECT_EQ(out, "\"USER\"");
}

}  // namespace
}  // namespace quorvel::graphql::model
