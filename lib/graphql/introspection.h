// Execution of the introspection fields __schema and __type over the
// standard introspection types, for any executor.
#pragma once

#include "graphql/collect.h"
#include "graphql/context.h"
#include "graphql/result.h"
#include "graphql/schema.h"

namespace graphql {

// `field` selects __schema: its object for the field's selections.
Output IntrospectSchema(const Context& ctx, const CollectedField& field);
// `field` selects __type(name:): the named type's object, or null.
Output IntrospectType(const Context& ctx, const CollectedField& field);

}  // namespace graphql
