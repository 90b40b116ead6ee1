#include "internal/graphql/bindings.h"

#include <string>
#include <utility>
#include <vector>

#include "internal/graphql/decode.h"

namespace quorvel::graphql {

namespace m = model;
using ::graphql::Member;
using ::graphql::Resolves;

namespace {

// Which member of which record serves each field (generated from the
// schema); the fields' types, order and the types' interfaces come from the
// schema when the bindings are made.
std::vector<MemberBinding> MakeMemberBindings() {
  std::vector<MemberBinding> b;
#include "internal/graphql/member_bindings.inc"
  return b;
}

// One row per root field, generated from the schema.
std::vector<RootBinding> MakeRootBindings() {
  return {
#include "internal/graphql/root_bindings.inc"
  };
}

// The argument decoder of a schema argument type.
std::optional<ArgDef> ArgOf(std::string_view name, const ::graphql::Type& t) {
  const std::string spelled = t.String();
  using Maker = ArgDef (*)(std::string_view);
  static const std::pair<std::string_view, Maker> kMakers[] = {
#include "internal/graphql/arg_decoders.inc"
  };
  for (const auto& [type, make] : kMakers) {
    if (type == spelled) return make(name);
  }
  return std::nullopt;
}

}  // namespace

std::span<const MemberBinding> MemberBindings() {
  static const auto* bindings = new std::vector<MemberBinding>(MakeMemberBindings());
  return *bindings;
}

std::span<const RootBinding> RootBindings() {
  static const auto* bindings = new std::vector<RootBinding>(MakeRootBindings());
  return *bindings;
}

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
