// The schema of the generator's build test: the development schema with
// widget.graphqls, read from the source tree in place of the embedded
// document.
#include <cstdlib>
#include <string>

#include "files/files.h"
#include "internal/graphql/schema.h"

namespace quorvel::graphql {

namespace {

std::shared_ptr<const gqlserver::Schema> parsed_schema;

// A file of the source tree (ctest sets QV_SOURCE_DIR); empty when unread,
// which the schema then refuses.
std::string ReadSource(const std::string& rel) {
  const char* dir = std::getenv("QV_SOURCE_DIR");
  return files::ReadFile(std::string(dir != nullptr ? dir : ".") + "/" + rel).value_or("");
}

}  // namespace

std::span<const gqlserver::Source> Sources() {
  static const gqlserver::Source sources[] = {
      {"schema.graphqls", ReadSource("src/internal/graphql/schema.graphqls"), false},
      {"widget.graphqls", ReadSource("src/internal/graphql/gen/testdata/widget.graphqls"), false}};
  return sources;
}

base::Expected<void> Init() {
  auto schema = gqlserver::LoadSchema(Sources());
  if (!schema) return base::Fail(schema.error().ToError());
  parsed_schema = std::move(*schema);
  return {};
}

const std::shared_ptr<const gqlserver::Schema>& ParsedSchema() { return parsed_schema; }

}  // namespace quorvel::graphql
