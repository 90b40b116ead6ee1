// Execution of the introspection fields __schema and __type over the
// standard introspection types, for any executor.
#pragma once

#include <memory>
#include <string>

#include "graphql/collect.h"
#include "graphql/context.h"
#include "graphql/document.h"
#include "graphql/result.h"
#include "graphql/schema.h"

namespace graphql {

// `field` selects __schema: its object for the field's selections.
Output IntrospectSchema(const Context& ctx, const CollectedField& field);
// `field` selects __type(name:): the named type's object, or null.
Output IntrospectType(const Context& ctx, const CollectedField& field);

// For executors with result types of their own: the JSON of `field`
// (__schema or __type) selected in `operation` of `document`, errors added to
// `errors` under the field's response key.
std::string IntrospectionJSON(std::shared_ptr<const Document> document,
                              const OperationDefinition* operation, const Variables& variables,
                              const CollectedField& field, ResponseContext& errors);

}  // namespace graphql
