/*
 * Runs root fields from argument decoding to written result. Both entry points first fill a field
 * context, then call the resolver inside the field middleware and the schema directive, under
 * Guard. Queries and mutations write the value at once, while a subscription turns its stream into
 * an EventReader. The field context lives on the entry point's stack, and the contexts made from
 * it hold its address.
 */
#include "graphql/exec/roots.h"

#include <utility>

#include "graphql/exec/executor.h"

namespace gqlserver {

namespace {

// The schema directive around the resolver step; its literal is decoded
// before the directive root is consulted.
base::Expected<AnyValue> ApplyDirective(const ExecutionContext& ec, const RootField& rf,
                                        const Context& ctx, const ResolveStep& next) {
  if (rf.directive == 0) return next(ctx);
  base::Expected<AnyValue> r = ec.schema->ApplyDirective(rf.directive, rf.literal, ctx, next);
  // An error or an empty value passes through unchecked; only a value of a type other than the
  // binding's model type becomes an error.
  if (!r || !r->has_value() || r->type() == *rf.binding->model_type) return r;
  return base::Fail("unexpected type " + TypeNameOf(r->type()) + " from directive, should be " +
                    rf.binding->model_type_name);
}

// The field context of a root field with its decoded arguments; false after
// recording the decoding's error.
bool PrepareRootField(ExecutionContext& ec, const Context& ctx, FieldContext& fc,
                      const RootField& rf, const CollectedField& field, uint32_t position) {
  fc.parent = ctx.node();
  fc.key = field.alias();
  fc.position = position;
  fc.object = rf.object;
  fc.field = &field;
  fc.is_method = true;
  fc.is_resolver = true;
  fc.result_type = rf.type.name;
  fc.bindings = ec.bindings;
  if (rf.args.empty()) return true;
  // Decoding runs under the field's own context, so its errors carry the field's path.
  Context fctx = ctx.With(&fc);
  bool decoded = false;
  Guard(ec, fctx, [&] {
    Decoded<Args> args = DecodeArgs(fctx, rf.args, ec.ArgumentsOf(field));
    if (!args) {
      ec.Error(fctx, std::move(args.error()));
      return;
    }
    fc.args = std::move(*args);
    decoded = true;
  });
  return decoded;
}

// The resolver step through the field middleware; none after an error.
std::optional<std::any> CallResolver(ExecutionContext& ec, Context& current, FieldContext& fc,
                                     const RootField& rf) {
  void* root = ec.schema->resolvers();
  ResolveStep step = [&](const Context& c) -> base::Expected<AnyValue> {
    // Middleware or a directive may pass on a context of its own; keeping the one that reached the
    // resolver lets the caller write the result under it. If the resolver is never reached, the
    // caller's context stays.
    current = c;
    return rf.binding->call(root, c, fc.args);
  };
  return ec.RunFieldMiddleware(current, std::any(),
                               [&](const Context& c) { return ApplyDirective(ec, rf, c, step); });
}

}  // namespace

// Keeps the last two name parts: "a::b::C" has its last "::" at 4 and the one before at 1, giving
// "b.C". A name without "::" is returned whole.
std::string ShortTypeName(const std::type_info& type) {
  const std::string name = TypeNameOf(type);
  const size_t last = name.rfind("::");
  if (last == std::string::npos) return name;
  const size_t outer = name.rfind("::", last == 0 ? 0 : last - 1);
  const size_t from = outer == std::string::npos || outer >= last ? 0 : outer + 2;
  return name.substr(from, last - from) + "." + name.substr(last + 2);
}

bool ResolveRootField(ExecutionContext& ec, const Context& ctx, Out& out, const RootField& rf,
                      const CollectedField& field, uint32_t position) {
  FieldContext fc;
  const size_t start = out.buf.size();
  if (!PrepareRootField(ec, ctx, fc, rf, field, position)) {
    out.buf += "null";
    return false;
  }
  Context current = ctx.With(&fc);
  bool nonnull = false;
  bool ok = Guard(ec, current, [&] {
    std::optional<std::any> value = CallResolver(ec, current, fc, rf);
    if (!value) {
      // After a resolver error this adds no second one, as NullError skips a path that already has
      // an error.
      if (rf.type.non_null) NullError(ec, current, kMustNotBeNull);
      out.buf += "null";
      return;
    }
    fc.result = *value;
    nonnull = rf.binding->write(ec, current, out, field.selections, *value, rf.type);
  });
  if (!ok) {
    // A fatal error may leave half-written output, so everything from the field's start is
    // replaced by null.
    out.NullFrom(start);
    return false;
  }
  return nonnull;
}

std::optional<EventReader> ResolveSubscriptionField(ExecutionContext& ec, const Context& ctx,
                                                    const RootField& rf,
                                                    const CollectedField& field) {
  FieldContext fc;
  if (!PrepareRootField(ec, ctx, fc, rf, field, 0)) return std::nullopt;
  Context current = ctx.With(&fc);
  std::optional<EventReader> reader;
  Guard(ec, current, [&] {
    std::optional<std::any> value = CallResolver(ec, current, fc, rf);
    if (!value) {
      NullError(ec, current, kMustNotBeNull);
      return;
    }
    if (value->type() != *rf.binding->model_type) {
      Fatal("unexpected type " + TypeNameOf(value->type()) + " from resolver");
    }
    // The reader keeps pointers to the execution context and the field's selections, so both must
    // outlive it.
    reader = rf.binding->reader(ec, field, rf.type, *value);
  });
  return reader;
}

}  // namespace gqlserver
