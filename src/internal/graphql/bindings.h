// The development API's schema bound to the GraphQL library's typed
// executor: the member bindings of its records, the root bindings of its
// resolver operations, the decoders of its argument types and its schema
// directives, all generated from the schema.
#pragma once

#include <memory>

#include "base/error.h"
#include "graphql/exec/bindings.h"
#include "graphql/schema.h"
#include "internal/graphql/directives.h"
#include "internal/graphql/marshal.h"

namespace quorvel::graphql {

// The argument decoders and the schema directives of this program.
gqlserver::BindHooks ProgramHooks();

// Binds every field of `schema` with the member and root bindings of this
// program. A field without a binding, a binding without a field, or a
// binding whose kind does not fit its field fails, naming them all.
base::Expected<std::shared_ptr<const gqlserver::Bindings>> Bind(
    std::shared_ptr<const gqlserver::Schema> schema);

}  // namespace quorvel::graphql
