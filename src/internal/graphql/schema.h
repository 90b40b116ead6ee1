// The development API's schema: the embedded schema document and the schema
// loaded from it (with the library's prelude) once, at process start.
#pragma once

#include <memory>
#include <span>

#include "base/error.h"
#include "graphql/ast.h"
#include "graphql/schema.h"

namespace quorvel::graphql {

// The schema sources: one entry, the embedded document, named
// "../../shared/schema.gql" and not built in.
std::span<const gqlserver::Source> Sources();

// Loads the prelude and Sources() into the schema that ParsedSchema returns.
// Called once at process start, before any command runs; an error is fatal.
base::Expected<void> Init();

// The schema Init loaded; null before Init has succeeded.
const std::shared_ptr<const gqlserver::Schema>& ParsedSchema();

}  // namespace quorvel::graphql
