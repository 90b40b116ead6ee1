// Execution of the introspection fields __schema and __type over the
// standard introspection types, for any executor.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "graphql/collect.h"
#include "graphql/context.h"
#include "graphql/document.h"
#include "graphql/schema.h"

namespace gqlserver {

// Appends the JSON of `field` to `out`: for __schema the schema's object for
// the field's selections, for __type(name:) the named type's object, or null
// (then it gives false). `wrote` is called after each member of an object and
// each entry of a list, so that a bound on the output holds while it is
// written: it may throw to stop the writing.
bool WriteIntrospection(const Context& ctx, const CollectedField& field, std::string& out,
                        const std::function<void()>& wrote = {});

// The JSON of `field` (__schema or __type) selected in `operation` of
// `document`, errors added to `errors` under the field's response key.
std::string IntrospectionJSON(std::shared_ptr<const Document> document,
                              const OperationDefinition* operation, const Variables& variables,
                              const CollectedField& field, ResponseContext& errors);

}  // namespace gqlserver
