/*
 * Feeds raw values to the argument decoders and checks the typed result, or the message and path
 * of the one error that comes back. The fixture supplies a context standing at a field named u, so
 * the error paths begin there.
 */
#include <gtest/gtest.h>

#include "internal/graphql/decoders.h"

namespace quorvel::graphql {
namespace {

using model::Value;

Value Obj(std::vector<gqlserver::RawMember> members) { return Value::Object(std::move(members)); }

class DecodeTest : public ::testing::Test {
 protected:
  DecodeTest() {
    field_.key = "u";
    field_.position = 0;
  }
  gqlserver::Context ctx() { return gqlserver::Context({}, nullptr, &field_); }
  gqlserver::FieldContext field_;
};

TEST_F(DecodeTest, ArgumentsInSchemaOrderFirstErrorOnly) {
  const std::vector<gqlserver::ArgDef> defs = {IDArg("toolSessionId"), IDArg("clientId"),
                                               ElementInputArg("element")};
  // Keys in the request's order, an undeclared key, two bad keys.
  Value raw = Obj({{"element", Obj({{"sliderValue", Value::String("x")},
                                    {"other", Value::List({})},
                                    {"numberValue", Value::String("y")},
                                    {"elementID", Value::Int(5)}})},
                   {"toolSessionId", Value::Int(1)}});
  // Keys are read in the input type's order, not the request's: numberValue comes before
  // sliderValue, so the text y is reported and x is not reached. Before that toolSessionId
  // decodes, clientId is absent and takes its zero value, and the undeclared key other is ignored.
  auto r = gqlserver::DecodeArgs(ctx(), defs, raw);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "parsing y: invalid syntax");
  EXPECT_EQ(*r.error().path, (gqlserver::Path{{"u", -1}, {"element", -1}, {"numberValue", -1}}));

  raw = Obj({{"element", Obj({{"elementID", Value::Int(5)},
                              {"numberValue", Value::Null()},
                              {"unknown", Value::List({})}})},
             {"toolSessionId", Value::Int(1)}});
  // A null numberValue decodes to an unset optional, and the integers 1 and 5 become the ID texts
  // 1 and 5. The absent clientId still fills position 1, with empty text.
  r = gqlserver::DecodeArgs(ctx(), defs, raw);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::any_cast<std::string>((*r)[0].second), "1");
  EXPECT_EQ(std::any_cast<std::string>((*r)[1].second), "");  // not given
  auto in = std::any_cast<model::ElementInput>((*r)[2].second);
  EXPECT_EQ(in.ElementID, "5");
  EXPECT_FALSE(in.NumberValue.has_value());
}

TEST_F(DecodeTest, PlatformInputs) {
  // A bad role stops before the email is read.
  auto inv = OptionalOrganizationInvitationInputArg("input");
  auto r = inv.decode(ctx(), Obj({{"email", Value::List({})}, {"role", Value::String("OWNER")}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "OWNER is not a valid Role");
  EXPECT_EQ(*r.error().path, (gqlserver::Path{{"u", -1}, {"role", -1}}));
  auto none = inv.decode(ctx(), Value::Null());
  ASSERT_TRUE(none);
  EXPECT_EQ(std::any_cast<std::shared_ptr<model::OrganizationInvitationInput>>(*none), nullptr);

  // userId first whatever the request's order.
  auto tool = NewToolArg("input").decode(
      ctx(), Obj({{"manifest", Value::List({})}, {"userId", Value::Object({})}}));
  ASSERT_FALSE(tool);
  EXPECT_EQ(*tool.error().path, (gqlserver::Path{{"u", -1}, {"userId", -1}}));
  EXPECT_EQ(tool.error().message, "map is not a string");

  auto hash = ToolHashTypeArg("hashType").decode(ctx(), Value::Int(1));
  EXPECT_EQ(hash.error().message, "enums must be strings");
}

TEST_F(DecodeTest, RequiredInputGivenNullIsFatal) {
  // Null is refused here by a thrown fatal error, not by a returned one, since validation is
  // relied on to keep null away from a required input.
  EXPECT_THROW(ElementInputArg("element").decode(ctx(), Value::Null()), gqlserver::FatalError);
}

}  // namespace
}  // namespace quorvel::graphql
