/*
 * Turns a raw argument map into typed values in the order of the schema's definitions, stopping at
 * the first one that fails to decode.
 */
#include "internal/graphql/decode.h"

#include "internal/graphql/marshal.h"

namespace quorvel::graphql {

namespace m = model;
using m::Value;

Decoded<Args> DecodeArgs(const Context& ctx, std::span<const ArgDef> defs, const Value& raw) {
  Args args;
  args.reserve(defs.size());
  for (const ArgDef& def : defs) {
    const Value* given = raw.Get(def.name);
    if (given == nullptr) {
      // An argument not given still takes its place, so args[i] belongs to defs[i].
      args.emplace_back(def.name, def.zero());
      continue;
    }
    PathNode node;
    node.parent = ctx.node();
    node.key = def.name;
    Decoded<std::any> v = def.decode(ctx.With(&node), *given);
    if (!v) return std::unexpected(std::move(v.error()));
    args.emplace_back(def.name, std::move(*v));
  }
  return args;
}

}  // namespace quorvel::graphql
