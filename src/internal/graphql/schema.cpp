#include "internal/graphql/schema.h"

#include <cstddef>
#include <string>

extern const char kDevelopmentSchema[];
extern const size_t kDevelopmentSchema_size;

namespace quorvel::graphql {

namespace {
std::shared_ptr<const ::graphql::Schema> parsed_schema;
}

std::span<const ::graphql::Source> Sources() {
  static const ::graphql::Source sources[] = {
      {"../../shared/schema.gql", std::string(kDevelopmentSchema, kDevelopmentSchema_size), false}};
  return sources;
}

base::Expected<void> Init() {
  auto schema = ::graphql::LoadSchemaInPlace(Sources());
  if (!schema) return base::Fail(schema.error().ToError());
  parsed_schema = std::move(*schema);
  return {};
}

const std::shared_ptr<const ::graphql::Schema>& ParsedSchema() { return parsed_schema; }

}  // namespace quorvel::graphql
