/*
 * Wraps the embedded schema document as a library source, loads it in Init and keeps the result
 * for ParsedSchema to hand out.
 */
#include "internal/graphql/schema.h"

#include <string>

#include "base/embedded.h"

namespace quorvel::graphql {

// schema.graphqls, compiled in by the build.
std::span<const base::EmbeddedFile> SchemaFiles();

namespace {
std::shared_ptr<const gqlserver::Schema> parsed_schema;
}

std::span<const gqlserver::Source> Sources() {
  // Static storage keeps the array valid after the returned span leaves this function.
  static const gqlserver::Source sources[] = {
      {"../../shared/schema.gql", std::string(SchemaFiles().front().data), false}};
  return sources;
}

base::Expected<void> Init() {
  auto schema = gqlserver::LoadSchemaInPlace(Sources());
  if (!schema) return base::Fail(schema.error().ToError());
  parsed_schema = std::move(*schema);
  return {};
}

const std::shared_ptr<const gqlserver::Schema>& ParsedSchema() { return parsed_schema; }

}  // namespace quorvel::graphql
