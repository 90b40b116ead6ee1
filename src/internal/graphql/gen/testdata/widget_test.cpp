// The executor built from the development schema with a new mutation, input
// and object type (widget.graphqls): nothing but the schema was edited, and
// the new operation runs once its behaviour is given (here by a hook of the
// test root).
#include <gtest/gtest.h>

#include "internal/graphql/bindings.h"
#include "internal/graphql/executor_test_util.h"

namespace quorvel::graphql::testing {
namespace {

TEST(SchemaChangeTest, NewMutationBindsAndRuns) {
  Harness h;
  auto bound = Bind(ParsedSchema());
  ASSERT_TRUE(bound.has_value()) << bound.error().text();

  h.root->hooks["WidgetCreate"] = [](const Context&) -> Result<std::any> {
    auto w = std::make_shared<model::Widget>();
    w->ID = "w1";
    w->Name = "knob";
    w->SizeCm = 2.5;
    return std::any(Ref<model::Widget>(w));
  };
  EXPECT_EQ(h.Run(R"(mutation { widgetCreate(input: {name: "knob", sizeCm: 2.5}) {
                      id name sizeCm owner { fullName } } })"),
            R"({"data":{"widgetCreate":{"id":"w1","name":"knob","sizeCm":2.5,"owner":null}}})");
  EXPECT_EQ(h.root->Calls(), std::vector<std::string>{"WidgetCreate(knob,2.5)"});

  // Without its behaviour the operation is the stub's.
  h.root->hooks.clear();
  EXPECT_EQ(
      h.Run(R"(mutation { widgetCreate(input: {name: "knob"}) { id } })"),
      R"({"errors":[{"message":"internal system error","path":["widgetCreate"]}],"data":null})");
}

}  // namespace
}  // namespace quorvel::graphql::testing
