// libFuzzer target: any input, as an executable document and as a schema,
// must give a document or a syntax error (never a crash, a hang or a leak);
// a parsed document is validated against a small schema.
// Built and run by scripts/fuzz.
#include <cstddef>
#include <cstdint>
#include <string>

#include "graphql/parser.h"
#include "graphql/schema.h"
#include "graphql/validate.h"

namespace {

const gqlserver::Schema& FuzzSchema() {
  static std::shared_ptr<const gqlserver::Schema> schema = [] {
    gqlserver::Source source{"fuzz", R"(
      interface Node { id: ID! }
      type Item implements Node { id: ID! name(upper: Boolean = false): String tags: [String!]
                                  next: Item kind: Kind }
      enum Kind { A B }
      input Filter { kind: Kind, ids: [ID!], nested: Filter }
      union Any = Item
      type Query { node(id: ID!): Node items(filter: Filter, first: Int): [Item] any: [Any] }
      type Mutation { add(name: String!): Item }
      type Subscription { added: Item }
    )"};
    return *gqlserver::LoadSchema(std::span(&source, 1));
  }();
  return *schema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  gqlserver::ParseOptions options;
  options.max_tokens = 20000;
  auto doc = gqlserver::ParseQuery(gqlserver::Source{"fuzz", text}, options);
  if (doc) {
    gqlserver::Validate(FuzzSchema(), doc->get());
    for (const auto* op : (*doc)->operations) {
      (void)gqlserver::CoerceVariableValues(FuzzSchema(), *op, gqlserver::RawValue::Object({}));
    }
  }
  gqlserver::Source source{"fuzz", text};
  (void)gqlserver::ParseSchemas(std::span(&source, 1), options);
  (void)gqlserver::LoadSchema(std::span(&source, 1));
  return 0;
}
