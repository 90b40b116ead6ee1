#include "internal/graphql/bindings.h"

#include <utility>

#include "internal/graphql/decoders.h"

namespace quorvel::graphql {

::graphql::BindHooks ProgramHooks() {
  ::graphql::BindHooks hooks;
  hooks.arg = &ArgOf;
  hooks.directive = [](const ::graphql::FieldDefinition& f) -> std::pair<int, std::string_view> {
    auto [d, literal] = SchemaDirectiveOf(f);
    return {static_cast<int>(d), literal};
  };
  return hooks;
}

base::Expected<std::shared_ptr<const Bindings>> Bind(
    std::shared_ptr<const ::graphql::Schema> schema) {
  return Bindings::Bind(std::move(schema), MemberBindings(), RootBindings(), ProgramHooks());
}

}  // namespace quorvel::graphql
