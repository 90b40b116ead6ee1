// The executable schema of the development API: the GraphQL library's typed
// executor bound to the resolvers and directive functions of the program.
#pragma once

#include <memory>

#include "graphql/exec/executor.h"
#include "graphql/response.h"
#include "graphql/schema.h"
#include "internal/graphql/marshal.h"
#include "internal/graphql/resolvers.h"

namespace quorvel::graphql {

// A loaded schema; none means the one the program embeds.
using SchemaHandle = std::shared_ptr<const gqlserver::Schema>;

struct SchemaConfig {
  SchemaHandle Schema;
  std::shared_ptr<ResolverRoot> Resolvers;
  DirectiveRoot Directives;
};

// The executable schema of the configuration. The embedded schema and the
// bindings are checked together by the tests; a schema that does not fit
// them is a fault of the program, raised here.
std::shared_ptr<gqlserver::BoundSchema> NewExecutableSchema(SchemaConfig config);

}  // namespace quorvel::graphql
