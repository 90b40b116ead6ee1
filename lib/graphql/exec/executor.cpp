#include "graphql/exec/executor.h"

#include <malloc.h>

#include <atomic>

#include "base/format.h"
#include "graphql/exec/marshal.h"
#include "graphql/exec/roots.h"
#include "graphql/introspection.h"
#include "graphql/shared_payloads.h"

namespace gqlserver {

void RetainFreedMemory() {
  // Blocks below the largest mmap threshold come from the heap, which is
  // trimmed only past 1 GiB of free memory at its top.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

BoundSchema::BoundSchema(BoundSchemaConfig config) : config_(std::move(config)) {}

std::shared_ptr<const gqlserver::Schema> BoundSchema::schema() const {
  return config_.bindings ? config_.bindings->schema_handle() : nullptr;
}

const DirectiveFunc* BoundSchema::FieldDirective(std::string_view name) const {
  for (const auto& [n, fn] : config_.field_directives) {
    if (n == name) return &fn;
  }
  return nullptr;
}

base::Expected<AnyValue> BoundSchema::ApplyDirective(int directive, std::string_view literal,
                                                     const Context& ctx,
                                                     const ResolveStep& next) const {
  if (directive == 0 || !config_.schema_directive) return next(ctx);
  return config_.schema_directive(directive, literal, ctx, next);
}

namespace {

// The name of the schema's root type of `kind` (validation lets no operation
// through whose root the schema lacks).
std::string_view RootName(const ExecutionContext& ec, Operation kind) {
  const Definition* def = ec.bindings->schema().RootType(kind);
  return def != nullptr ? def->name : std::string_view();
}

[[noreturn]] void UnknownField(std::string_view name) {
  std::string q = base::Quote(name);
  Fatal("unknown field " + q);
}

// A root's own field context: it names the type and adds nothing to paths.
FieldContext RootContext(std::string_view type) {
  FieldContext fc;
  fc.object = type;
  fc.result_type = type;
  return fc;
}

// Runs a root field's step, which writes `slot` and tells whether it wrote a
// value, through the root-field middleware: a field the middleware does not
// let run is null, and a step runs once however often it is asked.
bool RunRootField(ExecutionContext& ec, const Context& ctx, Out& slot, const RootFieldStep& step) {
  const OperationContext* lib = ec.op;
  if (lib == nullptr || !lib->root_field_middleware) return step(ctx);
  bool ran = false, nonnull = false;
  lib->root_field_middleware(ctx, [&](const Context& c) {
    if (!ran) {
      ran = true;
      nonnull = step(c);
    }
    return nonnull;
  });
  if (!ran) slot.buf += "null";
  return nonnull;
}

// A query's or mutation's root: its type's name, its own field context, the
// context its fields run in, the fields it collects and the slots they are
// written into. A single field is written straight after the object's
// opening, so that the response is never copied; Close then only closes it.
struct Root {
  Root(ExecutionContext& ec, const Context& parent, const Selections& sels, Operation kind)
      : name(RootName(ec, kind)), own(RootContext(name)) {
    const std::string_view implementors[] = {name};
    fields = ec.Collect(sels, implementors);
    own.parent = parent.node();
    ctx = parent.With(&own);
    slots.resize(fields.size());
    if (slots.size() == 1) {
      slots[0].buf.reserve(ec.schema->size_hint());
      slots[0].buf += '{';
      AppendJsonString(slots[0].buf, fields[0].alias());
      slots[0].buf += ':';
    }
  }
  Root(const Root&) = delete;

  // The root's object, or null when `invalid` (a non-null field is null).
  Out Close(bool invalid) {
    Out out;
    if (invalid) {
      out.buf = "null";
      return out;
    }
    if (slots.size() == 1) {
      out = std::move(slots[0]);
      out.buf += '}';
      return out;
    }
    size_t size = 2;
    for (const Out& s : slots) size += s.buf.size() + 8;
    out.buf.reserve(size);
    out.buf += '{';
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out.buf += ',';
      AppendJsonString(out.buf, fields[i].alias());
      out.buf += ':';
      out.Append(std::move(slots[i]));
    }
    out.buf += '}';
    return out;
  }

  const std::string_view name;
  FieldContext own;
  Context ctx;
  std::vector<CollectedField> fields;
  std::vector<Out> slots;
};

// Meta fields are answered first on the calling task; the resolver fields
// then run at the same time, the first of them on the calling task.
Out Query(ExecutionContext& ec, const Context& parent, const Selections& sels) {
  Root root(ec, parent, sels, Operation::kQuery);
  const std::vector<CollectedField>& fields = root.fields;
  std::vector<Out>& slots = root.slots;
  std::vector<std::pair<size_t, const RootField*>> delayed;
  for (size_t i = 0; i < fields.size(); ++i) {
    const CollectedField& f = fields[i];
    if (f.name() == "__typename") {
      AppendJsonString(slots[i].buf, root.name);
    } else if (f.name() == "__schema" || f.name() == "__type") {
      RunRootField(ec, root.ctx, slots[i], [&](const Context& c) {
        PathNode node;
        node.parent = c.node();
        node.key = f.alias();
        node.position = static_cast<uint32_t>(i);
        Context at = c.With(&node);
        if (!ec.op->introspection) {
          ec.Errorf(at, "introspection disabled");
          slots[i].buf += "null";
          return false;
        }
        return WriteIntrospection(at, f, slots[i].buf, [&] { ec.Count(slots[i]); });
      });
    } else if (const RootField* rf = ec.bindings->Root(root.name, f.name())) {
      delayed.emplace_back(i, rf);
    } else {
      UnknownField(f.name());
    }
  }
  std::atomic<uint32_t> invalid{0};
  auto run = [&](size_t k) {
    auto [i, rf] = delayed[k];
    const bool nonnull = RunRootField(ec, root.ctx, slots[i], [&](const Context& c) {
      bool nonnull = false;
      const size_t start = slots[i].buf.size();
      if (!Guard(ec, c, [&] {
            nonnull = ResolveRootField(ec, c, slots[i], *rf, fields[i], static_cast<uint32_t>(i));
          })) {
        slots[i].NullFrom(start);
      }
      return nonnull;
    });
    if (!nonnull && rf->type.non_null) invalid.fetch_add(1);
  };
  if (delayed.size() == 1) {
    run(0);
  } else if (!delayed.empty()) {
    ec.Concurrent(delayed.size(), run);
  }
  return root.Close(invalid.load() > 0);
}

// Fields one after another; a null in a non-null field does not stop the
// later ones, but the data is null.
Out Mutation(ExecutionContext& ec, const Context& parent, const Selections& sels) {
  Root root(ec, parent, sels, Operation::kMutation);
  bool invalid = false;
  for (size_t i = 0; i < root.fields.size(); ++i) {
    const CollectedField& f = root.fields[i];
    if (f.name() == "__typename") {
      AppendJsonString(root.slots[i].buf, root.name);
      continue;
    }
    const RootField* rf = ec.bindings->Root(root.name, f.name());
    if (rf == nullptr) UnknownField(f.name());
    const bool nonnull = RunRootField(ec, root.ctx, root.slots[i], [&](const Context& c) {
      return ResolveRootField(ec, c, root.slots[i], *rf, f, static_cast<uint32_t>(i));
    });
    if (!nonnull && rf->type.non_null) invalid = true;
  }
  return root.Close(invalid);
}

struct SubscriptionState {
  std::vector<CollectedField> fields;
  std::optional<EventReader> reader;
};

void Subscription(ExecutionContext& ec, const Context& parent, const Selections& sels,
                  SubscriptionState& state) {
  const std::string_view name = RootName(ec, Operation::kSubscription);
  const std::string_view implementors[] = {name};
  state.fields = ec.Collect(sels, implementors);
  if (state.fields.size() != 1) {
    ec.Errorf(parent, "must subscribe to exactly one stream");
    return;
  }
  const CollectedField& f = state.fields[0];
  const RootField* rf = ec.bindings->Root(name, f.name());
  if (rf == nullptr) UnknownField(f.name());
  FieldContext root = RootContext(name);
  root.parent = parent.node();
  state.reader = ResolveSubscriptionField(ec, parent.With(&root), *rf, f);
}

// The operation's @client directives around the query root.
Out QueryMiddleware(ExecutionContext& ec, const Context& ctx, const OperationDefinition& op,
                    const std::function<Out(const Context&)>& query) {
  ResolveStep next = [&](const Context& c) -> base::Expected<AnyValue> {
    return std::any(query(c));
  };
  for (const Directive& d : op.directives) {
    const DirectiveFunc* fn = ec.schema->FieldDirective(d.name);
    if (fn == nullptr) continue;
    next = [fn, name = d.name, &op,
            inner = std::move(next)](const Context& c) -> base::Expected<AnyValue> {
      if (!*fn) return base::Fail("directive " + std::string(name) + " is not implemented");
      return (*fn)(c, std::any(&op), inner);
    };
  }
  Out null;
  null.buf = "null";
  base::Expected<AnyValue> r = next(ctx);
  if (!r) {
    ec.Error(ctx, r.error());
    return null;
  }
  Out* out = std::any_cast<Out>(&*r);
  if (out == nullptr) {
    ec.Errorf(ctx, "unexpected type " + TypeNameOf(r->type()) +
                       " from directive, should be graphql.Marshaler");
    return null;
  }
  return std::move(*out);
}

// The response of one call; the library adds the errors recorded in its
// response context, the late ones of float writers included.
Response Finish(const ExecutionContext& ec, Out out) {
  // What the last steps below kCountStep made.
  if (ec.max_bytes > 0 && out.buf.size() > ec.max_bytes) throw ResponseTooLarge{};
  ec.schema->note_size(out.buf.size());
  for (auto& p : out.pending) ec.errors->Add(std::move(p.error));
  Response r;
  r.data = std::move(out.buf);
  return r;
}

}  // namespace

namespace {

// The response `write` gives, or "response too large" when writing passed
// the limit: what it had made is freed as the writers unwind.
template <typename Write>
Response Bounded(Write write) {
  try {
    return write();
  } catch (const ResponseTooLarge&) {
    return TooLargeResponse();
  }
}

// What an operation's handler keeps: the execution context every call works
// on, and the state of a subscription.
struct Running {
  ExecutionContext ec;
  Selections sels;
  bool first = true;
  SubscriptionState subscription;
};

// Each call of the handler records into the response context the library
// gives it.
Context CallContext(Running& r, const Context& c) {
  r.ec.errors = c.response();
  return c.WithExecution(&r.ec);
}

}  // namespace

ResponseHandler BoundSchema::Exec(const Context& ctx) {
  auto r = std::make_shared<Running>();
  r->ec.op = ctx.operation();
  r->ec.schema = this;
  r->ec.bindings = config_.bindings.get();
  r->ec.max_bytes = r->ec.op->max_response_bytes;
  const OperationDefinition& operation = *r->ec.op->operation;
  r->sels.assign(operation.selection_set.begin(), operation.selection_set.end());

  switch (operation.operation) {
    case Operation::kQuery:
      return [r](const Context& c) -> std::optional<Response> {
        if (!r->first) return std::nullopt;
        r->first = false;
        Context rc = CallContext(*r, c);
        return Bounded([&] {
          Out out = QueryMiddleware(r->ec, rc, *r->ec.op->operation,
                                    [&](const Context& qc) { return Query(r->ec, qc, r->sels); });
          return Finish(r->ec, std::move(out));
        });
      };
    case Operation::kMutation:
      return [r](const Context& c) -> std::optional<Response> {
        if (!r->first) return std::nullopt;
        r->first = false;
        Context rc = CallContext(*r, c);
        return Bounded([&] { return Finish(r->ec, Mutation(r->ec, rc, r->sels)); });
      };
    case Operation::kSubscription: {
      Context rc = CallContext(*r, ctx);
      Subscription(r->ec, rc, r->sels, r->subscription);
      if (r->subscription.reader && r->ec.op != nullptr) {
        r->ec.op->on_ready = r->subscription.reader->on_ready;
      }
      return [r](const Context& c) -> std::optional<Response> {
        if (!r->subscription.reader) return std::nullopt;
        Context rc = CallContext(*r, c);
        const EventReader& reader = *r->subscription.reader;
        std::optional<std::shared_ptr<void>> event = reader.next(rc);
        if (!event) return std::nullopt;
        const EventKey key = reader.key ? reader.key(*event) : EventKey(*event);
        r->ec.made.store(0, std::memory_order_relaxed);
        r->ec.over.store(false, std::memory_order_relaxed);
        return Bounded([&] {
          return ShareEvent(c, key, [&] { return Finish(r->ec, reader.write(rc, *event)); });
        });
      };
    }
  }
  return [r](const Context&) -> std::optional<Response> {
    if (!r->first) return std::nullopt;
    r->first = false;
    return ErrorResponse("unsupported GraphQL operation");
  };
}

}  // namespace gqlserver
