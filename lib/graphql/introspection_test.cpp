#include "graphql/introspection.h"

#include <gtest/gtest.h>

#include "graphql/operation.h"

namespace graphql {
namespace {

TEST(IntrospectionTest, JsonForExecutorsOfTheirOwn) {
  auto schema = LoadSchema(std::vector<Source>{
      {"s.graphql",
       "type Query { item(id: ID = \"x\"): Item } type Item { id: ID! tags: [String!]! }"}});
  ASSERT_TRUE(schema);
  auto doc = Document::Parse(
      *schema,
      R"(query($n: String!) { t: __type(name: $n) { name fields { name type { kind ofType { kind ofType { name } } } } } })");
  ASSERT_TRUE(doc);
  const OperationDefinition* op = (*doc)->GetOperation("");
  RawValue vars = *RawValueFromJSON(R"({"n":"Item"})");
  OperationContext oc;
  oc.document = *doc;
  oc.operation = op;
  oc.variables = vars;
  auto fields = oc.Collect(op->selection_set, *(*schema)->query());
  ASSERT_EQ(fields.size(), 1u);
  ResponseContext errors;
  EXPECT_EQ(
      IntrospectionJSON(*doc, op, vars, fields[0], errors),
      R"({"name":"Item","fields":[{"name":"id","type":{"kind":"NON_NULL","ofType":{"kind":"SCALAR","ofType":null}}},)"
      R"({"name":"tags","type":{"kind":"NON_NULL","ofType":{"kind":"LIST","ofType":{"name":null}}}}]})");
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace graphql
