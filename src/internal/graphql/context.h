// What the development API's resolvers give back (Ref, Result), the step a
// directive wraps, and the fatal error of an operation that is not carried
// out. The resolver interfaces themselves (resolvers.h) are generated from
// the schema; what they are given (gqlserver::Context, gqlserver::Stream)
// is the GraphQL library's.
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

// The step a directive wraps: the field's resolver call, or what an earlier
// directive made of it. An empty std::any is "no value".
using Resolver = gqlserver::ResolverStep;

// Raises the fatal error of a resolver that is not carried out: the executor
// reports it as "internal system error" and writes the value to standard error.
[[noreturn]] void NotImplemented(std::string_view operation, std::string_view field);

}  // namespace quorvel::graphql
