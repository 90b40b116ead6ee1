// Writers and readers of the schema's own scalars (Time, Upload) in their
// wire forms; the standard scalars are the GraphQL library's.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "graphql/exec/execution.h"
#include "graphql/json.h"
#include "internal/graphql/context.h"
#include "internal/graphql/model/models.h"

namespace quorvel::graphql {

// A text as a JSON string: tab, line feed, carriage return, double quote
// and backslash by their short escapes, other controls as \u00XX. A byte
// sequence that is not UTF-8 becomes U+FFFD, so the response is always
// valid JSON.
inline void AppendQuoted(std::string& out, std::string_view text) {
  gqlserver::AppendJsonString(out, text);
}
// RFC 3339 with up to nine fraction digits, in the time's own offset.
void AppendTime(std::string& out, const model::Time& t);

gqlserver::Decoded<model::Upload> UnmarshalUpload(const gqlserver::Context& ctx,
                                                  const model::Value& v);

}  // namespace quorvel::graphql
