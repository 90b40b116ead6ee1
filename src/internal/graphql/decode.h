// Decoding of root-field arguments and input objects from request values.
#pragma once

#include <any>
#include <span>
#include <string_view>
#include <vector>

#include "graphql/exec/execution.h"
#include "internal/graphql/scalars.h"

namespace quorvel::graphql {

using ::graphql::ArgDef;
using ::graphql::Args;
using ::graphql::DecodeArgs;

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
