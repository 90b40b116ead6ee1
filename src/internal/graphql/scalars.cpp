/*
 * Appends a time to JSON output as a quoted string and reads an upload argument out of a request
 * value.
 */
#include "internal/graphql/scalars.h"

namespace quorvel::graphql {

void AppendTime(std::string& out, const model::Time& t) {
  out += '"';
  out += t.RFC3339(/*fraction=*/true);
  out += '"';
}

gqlserver::Decoded<model::Upload> UnmarshalUpload(const gqlserver::Context& ctx,
                                                  const model::Value& v) {
  // Both tests must pass before the dereference below.
  if (v.kind != model::Value::Kind::kUpload || !v.upload) {
    return std::unexpected(
        gqlserver::ErrorAt(ctx, std::string(model::TypeName(v)) + " is not an Upload"));
  }
  return *v.upload;
}

}  // namespace quorvel::graphql
