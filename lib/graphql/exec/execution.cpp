/*
 * Carries the state of one running operation: output buffers with their byte count, error
 * recording, cached selection plans, field middleware and argument decoding. Several threads may
 * share an ExecutionContext, so the byte count is atomic and the plan table is locked, while each
 * Out is changed without a lock. Some methods accept a null `op`, but Collect and ArgumentsOf read
 * the variables through it.
 */
#include "graphql/exec/execution.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "graphql/exec/executor.h"
#include "graphql/internal/pool.h"

namespace gqlserver {

// ---------------------------------------------------------------------------

void Out::NullFrom(size_t start) {
  buf.resize(start);
  // Were `counted` left beyond the end, the subtraction in CountNow would wrap around. With 100
  // bytes, 80 counted and a start of 50, it drops to 50, and "null" is counted later. Pending
  // errors are in rising offset order, so those of the removed part can be popped from the back.
  counted = std::min(counted, start);
  buf += "null";
  while (!pending.empty() && pending.back().offset >= start) pending.pop_back();
}

void Out::Append(Out&& other) {
  // Taken before the text is joined, to shift the other's offsets: 5 becomes 45 after 40 bytes.
  // Its uncounted bytes stay uncounted.
  size_t base = buf.size();
  buf += other.buf;
  counted += other.counted;
  for (auto& p : other.pending) pending.push_back({base + p.offset, std::move(p.error)});
}

// ---------------------------------------------------------------------------

void ExecutionContext::Error(const Context& ctx, base::Error err) {
  errors->Add(ErrorAt(ctx, err));
}

void ExecutionContext::Error(const Context& ctx, ResponseError err) {
  // An error that brings its own path keeps it, along with its order; otherwise both come from
  // ctx.
  if (!err.path) {
    ResponseError at = ErrorAt(ctx, std::string());
    err.path = std::move(at.path);
    err.order = std::move(at.order);
  }
  errors->Add(std::move(err));
}

void ExecutionContext::Errorf(const Context& ctx, std::string message) {
  errors->Add(ErrorAt(ctx, std::move(message)));
}

void ExecutionContext::Recover(const Context& ctx, const FatalError& fatal) {
  std::exception_ptr caught = std::make_exception_ptr(fatal);
  Error(ctx, op != nullptr && op->recover ? op->recover(ctx, caught) : DefaultRecover(ctx, caught));
}

bool ExecutionContext::HasErrorAt(const Context& ctx) const {
  return errors->HasErrorAt(PathOf(ctx.node()));
}

void ExecutionContext::Concurrent(size_t n, const std::function<void(size_t)>& fn) const {
  if (parallel()) {
    ParallelFor(op->workers(), n, fn);
  } else {
    for (size_t i = 0; i < n; ++i) fn(i);
  }
}

// fetch_add returns the total before the addition, so `grown` is added again for the test: with a
// limit of 100000, 95000 made and 16384 grown give 111384, which throws. Setting `over` makes the
// other writers throw at their next Count, even below kCountStep.
void ExecutionContext::CountNow(Out& out) {
  const size_t grown = out.buf.size() - out.counted;
  out.counted = out.buf.size();
  if (max_bytes == 0) return;
  if (over.load(std::memory_order_relaxed) ||
      made.fetch_add(grown, std::memory_order_relaxed) + grown > max_bytes) {
    over.store(true, std::memory_order_relaxed);
    throw ResponseTooLarge{};
  }
}

bool ExecutionContext::parallel() const { return op != nullptr; }

std::optional<std::any> ExecutionContext::RunFieldMiddleware(const Context& ctx,
                                                             const std::any& obj,
                                                             const ResolveStep& next) {
  ResolveStep chain = next;
  if (const FieldContext* fc = ctx.field();
      fc != nullptr && fc->field != nullptr && schema != nullptr) {
    // Each directive wraps the chain built so far, so the last one listed runs outermost: with @a
    // @b, b's function is called first and receives a's as its inner step. Directives the schema
    // has no entry for are skipped.
    for (const Directive& d : fc->field->field->directives) {
      const DirectiveFunc* fn = schema->FieldDirective(d.name);
      if (fn == nullptr) continue;
      chain = [fn, name = d.name, obj,
               inner = std::move(chain)](const Context& c) -> base::Expected<AnyValue> {
        if (!*fn) return base::Fail("directive " + std::string(name) + " is not implemented");
        return (*fn)(c, obj, inner);
      };
    }
  }
  base::Expected<AnyValue> r;
  if (op != nullptr && op->field_middleware) {
    r = op->field_middleware(ctx, [&](const Context&) { return chain(ctx); });
  } else {
    r = chain(ctx);
  }
  if (!r) {
    Error(ctx, r.error());
    return std::nullopt;
  }
  // An empty value also gives none, but records no error.
  if (!r->has_value()) return std::nullopt;
  return std::move(*r);
}

// ---------------------------------------------------------------------------

std::vector<CollectedField> ExecutionContext::Collect(
    const Selections& sels, std::span<const std::string_view> implementors) const {
  return CollectFields(sels, implementors, op->variables);
}

namespace {

// Starts at 1, so that a fresh slot, whose execution is 0, matches no operation.
std::atomic<uint64_t> next_execution_id{1};

// Each thread remembers the plans it has used, so that the tasks of a list
// do not all meet on the shared table's lock: a small table indexed by the
// key's hash, in which a later key takes the slot of an earlier one (an
// operation has a few dozen keys at most).
struct ThreadPlans {
  struct Slot {
    uint64_t execution = 0;
    ExecutionContext::PlanKey key{};
    const void* plan = nullptr;
  };
  Slot slots[64];
};
thread_local ThreadPlans thread_plans;

}  // namespace

ExecutionContext::ExecutionContext() : id(next_execution_id.fetch_add(1)) {}

Context::Context(std::stop_token stop, ExecutionContext* ec, const PathNode* node)
    : own_(std::move(stop)),
      op_(ec != nullptr ? ec->op : nullptr),
      response_(ec != nullptr ? ec->errors : nullptr),
      ec_(ec),
      node_(node) {}

const void* ExecutionContext::Plan(const Selections& sels, const void* type, PlanMaker make) {
  PlanKey key{&sels, type};
  ThreadPlans::Slot& mine = thread_plans.slots[PlanKeyHash()(key) % std::size(thread_plans.slots)];
  // The id is compared as well as the key, because a later operation may have selections at the
  // same address as an earlier one.
  if (mine.execution == id && mine.key == key) return mine.plan;
  const void* plan = nullptr;
  {
    std::shared_lock lock(plans_mu);
    if (auto it = plans.find(key); it != plans.end()) plan = it->second.get();
  }
  // The plan is made with no lock held, so other threads can go on reading. Two threads may make
  // the same plan; emplace keeps the first, and both return that one. The table owns it, so the
  // pointer is good as long as this context.
  if (plan == nullptr) {
    std::shared_ptr<const void> made = make(*this, sels, type);
    std::unique_lock lock(plans_mu);
    plan = plans.emplace(key, std::move(made)).first->second.get();
  }
  mine = {id, key, plan};
  return plan;
}

RawValue ExecutionContext::ArgumentsOf(const CollectedField& field) const {
  const Field& f = *field.field;
  // A field without a definition has no argument list to coerce against, so it gets an empty
  // object.
  if (f.definition == nullptr) return RawValue::Object({});
  return ArgumentValues(f.arguments, f.definition->arguments, op->variables);
}

// ---------------------------------------------------------------------------

std::string TypeNameOf(const std::type_info& type) {
  int status = 0;
  // The demangled name is allocated with malloc, hence the copy before free. If demangling fails,
  // the raw type name is used.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return out;
}

Decoded<Args> DecodeArgs(const Context& ctx, std::span<const ArgDef> defs, const RawValue& raw) {
  Args args;
  args.reserve(defs.size());
  for (const ArgDef& def : defs) {
    const RawValue* given = raw.Get(def.name);
    // An argument that was not given takes its zero value without the decoder being run, so the
    // result has one entry per def.
    if (given == nullptr) {
      args.emplace_back(def.name, def.zero());
      continue;
    }
    // The node lives for this round only, so a decoder must not keep the context it is given.
    PathNode node;
    node.parent = ctx.node();
    node.key = def.name;
    Decoded<AnyValue> v = def.decode(ctx.With(&node), *given);
    if (!v) return std::unexpected(std::move(v.error()));
    args.emplace_back(def.name, std::move(*v));
  }
  return args;
}

}  // namespace gqlserver
