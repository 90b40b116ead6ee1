// What the development API's resolvers give back (Ref, Result) and the fatal
// error of an operation that is not carried out. The resolver interfaces
// themselves (resolvers.h) are generated from the schema; what they and the
// directive functions are given (gqlserver::Context, gqlserver::Stream, the
// step a directive wraps, gqlserver::ResolveStep) is the GraphQL library's.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "graphql/context.h"
#include "graphql/exec/roots.h"
#include "internal/graphql/model/models.h"

namespace quorvel::graphql {

template <typename T>
using Ref = std::shared_ptr<T>;

template <typename T>
using Result = base::Expected<T>;

using model::Upload;

// Raises the fatal error of a resolver that is not carried out: the executor
// reports it as "internal system error" and writes the value to standard error.
[[noreturn]] void NotImplemented(std::string_view operation, std::string_view field);

}  // namespace quorvel::graphql
