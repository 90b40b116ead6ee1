// The executor built from the development schema with a schema change
// (widget.graphqls): a new mutation, input, object type and enum, and fields
// of every standard shape, some on an existing type. Nothing but the schema
// was edited, and the new operation runs once its resolver is given (here a
// hook of the test root).
#include <gtest/gtest.h>

#include "internal/graphql/bindings.h"
#include "internal/graphql/executor_test_util.h"

namespace quorvel::graphql::testing {
namespace {

TEST(SchemaChangeTest, NewMutationAndFieldsOfEveryShapeBindAndRun) {
  Harness h;
  auto bound = Bind(ParsedSchema());
  ASSERT_TRUE(bound.has_value()) << bound.error().text();

  h.root->hooks["WidgetCreate"] = [](const gqlserver::Context&) -> Result<gqlserver::AnyValue> {
    auto w = std::make_shared<model::Widget>();
    w->ID = "w1";
    w->Name = "knob";
    w->SizeCm = 2.5;
    w->Ratio = 0.25;
    w->Count = -3;
    w->Tags = {"a", "b\"c"};
    w->Kind = model::WidgetKind::kDial;
    w->Kinds = std::vector<model::WidgetKind>{model::WidgetKind::kKnob};
    return std::any(Ref<model::Widget>(w));
  };
  EXPECT_EQ(h.Run(R"(mutation { widgetCreate(
                  input: {name: "knob", sizeCm: 2.5, count: 4, pinned: true, tags: ["x", "y"], kind: KNOB},
                  copies: 2, kind: DIAL, labels: "one") {
                id name sizeCm ratio pinned count tags kind kinds owner { fullName } } })"),
            R"({"data":{"widgetCreate":{"id":"w1","name":"knob","sizeCm":2.5,"ratio":0.25,)"
            R"("pinned":null,"count":-3,"tags":["a","b\"c"],"kind":"DIAL","kinds":["KNOB"],)"
            R"("owner":null}}})");
  EXPECT_EQ(h.root->Calls(),
            std::vector<std::string>{"WidgetCreate(knob,2.5,4,true,[x,y],KNOB,2,DIAL,[one])"});

  // Variables, and the arguments left out.
  EXPECT_EQ(h.Run(R"(mutation($in: NewWidget!) { widgetCreate(input: $in) { id } })",
                  R"({"in":{"name":"n","tags":"t","kind":"KNOB","count":7}})"),
            R"({"data":{"widgetCreate":{"id":"w1"}}})");
  EXPECT_EQ(h.root->Calls().back(), "WidgetCreate(n,<nil>,7,<nil>,[t],KNOB,<nil>,<nil>,<nil>)");

  // The fields added to an existing type are written from its record.
  auto tool = std::make_shared<model::Tool>();
  tool->ID = "t";
  tool->Pinned = false;
  tool->Tags = {"x"};
  h.root->hooks["Tool"] = [tool](const gqlserver::Context&) -> Result<gqlserver::AnyValue> {
    return std::any(Ref<model::Tool>(tool));
  };
  EXPECT_EQ(h.Run(R"({ tool(id: "t") { id ratio pinned tags } })"),
            R"({"data":{"tool":{"id":"t","ratio":null,"pinned":false,"tags":["x"]}}})");

  // Without its resolver the operation is the test stub's.
  h.root->hooks.clear();
  EXPECT_EQ(
      h.Run(R"(mutation { widgetCreate(input: {name: "knob", tags: [], kind: KNOB}) { id } })"),
      R"({"errors":[{"message":"internal system error","path":["widgetCreate"]}],"data":null})");
}

}  // namespace
}  // namespace quorvel::graphql::testing
