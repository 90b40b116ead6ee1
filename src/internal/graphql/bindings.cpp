/*
 * Hands the program's member bindings, root bindings and hooks to the GraphQL library together
 * with a schema, and returns the bound result or its error.
 */
#include "internal/graphql/bindings.h"

#include <utility>

#include "internal/graphql/decoders.h"

namespace quorvel::graphql {

gqlserver::BindHooks ProgramHooks() {
  gqlserver::BindHooks hooks;
  hooks.arg = &ArgOf;
  // The directive crosses into the library as an int, so readers cast it back to SchemaDirective.
  hooks.directive = [](const gqlserver::FieldDefinition& f) -> std::pair<int, std::string_view> {
    auto [d, literal] = SchemaDirectiveOf(f);
    return {static_cast<int>(d), literal};
  };
  return hooks;
}

base::Expected<std::shared_ptr<const gqlserver::Bindings>> Bind(
    std::shared_ptr<const gqlserver::Schema> schema) {
  return gqlserver::Bindings::Bind(std::move(schema), MemberBindings(), RootBindings(),
                                   ProgramHooks());
}

}  // namespace quorvel::graphql
