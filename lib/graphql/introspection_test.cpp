/*
 * Runs __type and __schema selections against small schemas built from source text and compares
 * the exact JSON that comes out. Each test parses a query, collects its root selection into a
 * single field and hands that field straight to the introspection writer, so no executor takes
 * part. One test goes through the string form, the other also passes the callback form a function
 * that throws.
 */
#include "graphql/introspection.h"

#include <gtest/gtest.h>

#include "graphql/operation.h"

namespace gqlserver {
namespace {

TEST(IntrospectionTest, JsonForExecutorsOfTheirOwn) {
  auto schema = LoadSchema(std::vector<Source>{
      {"s.graphql",
       "type Query { item(id: ID = \"x\"): Item } type Item { id: ID! tags: [String!]! }"}});
  ASSERT_TRUE(schema);
  // The alias sets the response key to t, yet the JSON expected below starts at the value: writing
  // the key is left to the caller.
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
  // [String!]! unwraps as NON_NULL, then LIST, then the inner NON_NULL, and a wrapper has no name,
  // hence the last null. ID is a named type, so its ofType is null.
  EXPECT_EQ(
      IntrospectionJSON(*doc, op, vars, fields[0], errors),
      R"({"name":"Item","fields":[{"name":"id","type":{"kind":"NON_NULL","ofType":{"kind":"SCALAR","ofType":null}}},)"
      R"({"name":"tags","type":{"kind":"NON_NULL","ofType":{"kind":"LIST","ofType":{"name":null}}}}]})");
  EXPECT_TRUE(errors.empty());
}

// The writer reports each member and entry as it writes it, so that a bound
// stops it near the limit: nothing is made first and written after.
TEST(IntrospectionTest, WritingStopsWhereTheBoundThrows) {
  auto schema = LoadSchema(std::vector<Source>{{"s.graphql", "type Query { a: Int }"}});
  ASSERT_TRUE(schema);
  auto doc =
      Document::Parse(*schema, "{ __schema { types { name fields { name type { name } } } } }");
  ASSERT_TRUE(doc);
  OperationContext oc;
  oc.document = *doc;
  oc.operation = (*doc)->GetOperation("");
  auto fields = oc.Collect(oc.operation->selection_set, *(*schema)->query());
  ASSERT_EQ(fields.size(), 1u);
  ResponseContext errors;
  Context ctx = Context::Of({}, &oc, &errors);
  std::string whole;
  ASSERT_TRUE(WriteIntrospection(ctx, fields[0], whole));
  EXPECT_EQ(whole, IntrospectionJSON(*doc, oc.operation, {}, fields[0], errors));
  ASSERT_GT(whole.size(), 2000u);
  struct TooLarge {};
  std::string out;
  size_t largest_step = 0, last = 0;
  EXPECT_THROW(WriteIntrospection(ctx, fields[0], out,
                                  [&] {
                                    // The step is measured before the throw, so the one that
                                    // crosses the limit counts too.
                                    largest_step = std::max(largest_step, out.size() - last);
                                    last = out.size();
                                    if (out.size() > 1000) throw TooLarge{};
                                  }),
               TooLarge);
  // At the callback before the throwing one, out held at most 1000 bytes, so it can end at most
  // one step above that.
  EXPECT_LT(out.size(), 1000 + largest_step + 1);
  EXPECT_LT(largest_step, 400u);
  EXPECT_EQ(whole.substr(0, out.size()), out);
}

}  // namespace
}  // namespace gqlserver
