// The development API's own scalar Time as the executor writes and checks it,
// and the member bindings of its records. Everything else about writing
// values, the standard scalars and enums included, is the GraphQL library's
// typed executor.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "graphql/exec/bindings.h"
#include "graphql/exec/marshal.h"
#include "graphql/exec/scalars.h"
#include "internal/graphql/context.h"
#include "internal/graphql/model/models.h"
#include "internal/graphql/scalars.h"

namespace gqlserver {

template <>
struct Marshal<quorvel::graphql::model::Time> {
  static bool Write(ExecutionContext& ec, const Context& ctx, Out& out, const Selections&,
                    const quorvel::graphql::model::Time& v, const TypeRef&) {
    if (v.IsZero()) {
      NullError(ec, ctx, kNullNotAllowed);
      out.buf += "null";
      return false;
    }
    quorvel::graphql::AppendTime(out.buf, v);
    return true;
  }
};

template <>
struct Shape<quorvel::graphql::model::Time> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    return CheckNamed(b, t, {"Time"}, true);
  }
};

}  // namespace gqlserver

namespace quorvel::graphql {

// The member bindings, every field of every object type but the roots'
// (generated from the schema).
std::span<const gqlserver::MemberBinding> MemberBindings();
// The root bindings, every field of the three root types (generated).
std::span<const gqlserver::RootBinding> RootBindings();

}  // namespace quorvel::graphql
