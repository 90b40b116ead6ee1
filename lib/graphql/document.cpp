/*
 * Turns query text into a shared, read-only document: the text is parsed, the tree is validated
 * against the schema, and both are handed to one object only if each step succeeds. Nothing
 * half-made leaves Parse.
 */
#include "graphql/document.h"

#include "graphql/validate.h"

namespace gqlserver {

std::expected<std::shared_ptr<const Document>, ErrorList> Document::Parse(
    std::shared_ptr<const Schema> schema, std::string query, const ParseOptions& options) {
  auto ast = ParseQuery(Source{"", std::move(query), false}, options);
  if (!ast) return std::unexpected(ErrorList{ast.error()});
  // Must come before the move of `schema` below, which leaves the pointer empty.
  ErrorList errors = Validate(*schema, ast->get());
  if (!errors.empty()) return std::unexpected(std::move(errors));
  std::shared_ptr<Document> doc(new Document());
  doc->schema_ = std::move(schema);
  doc->ast_ = std::move(*ast);
  return std::shared_ptr<const Document>(std::move(doc));
}

size_t Document::Bytes() const {
  // Capacities are summed rather than sizes, so reserved but unused room counts too. The schema is
  // shared and left out.
  const QueryDocument& d = *ast_;
  return sizeof(Document) + sizeof(QueryDocument) + d.source.name.capacity() +
         d.source.body.capacity() + d.arena.bytes() +
         d.operations.capacity() * sizeof(d.operations[0]) +
         d.fragments.capacity() * sizeof(d.fragments[0]) +
         d.type_system_definitions.capacity() * sizeof(d.type_system_definitions[0]);
}

}  // namespace gqlserver
