// Decoding of root-field arguments and input objects from request values.
#pragma once

#include <any>
#include <span>
#include <string_view>
#include <vector>

#include "internal/graphql/execution.h"
#include "internal/graphql/scalars.h"

namespace quorvel::graphql {

using Args = std::vector<std::pair<std::string_view, std::any>>;

// One argument: its name, its decoder and the value it has when not given.
struct ArgDef {
  std::string_view name;
  Decoded<std::any> (*decode)(const Context& ctx, const model::Value& v);
  std::any (*zero)();
};

// Decodes the arguments the request gives, in the defs' order, each under a
// path element of its name. The first error ends the decoding.
// `raw` is the field's raw argument map (an object).
Decoded<Args> DecodeArgs(const Context& ctx, std::span<const ArgDef> defs, const model::Value& raw);

// An enum of the schema from a request value, its error at the current path.
template <typename E>
Decoded<E> UnmarshalEnum(const Context& ctx, const model::Value& v) {
  E e;
  if (base::Error err = e.UnmarshalGQL(v)) return std::unexpected(ErrorAt(ctx, err));
  return e;
}

}  // namespace quorvel::graphql

// The argument defs by the argument's schema type (IDArg, OptionalStringArg,
// ...) and the input decoders (UnmarshalInputNewTool, ...), generated.
#include "internal/graphql/decoders.h"
