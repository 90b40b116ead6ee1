/*
 * Turns a context's chain of path nodes into error paths, runs a field's resolver step through
 * directives and the library's middleware, and ends each failure as an entry in the execution's
 * shared error list. Fatal errors travel as exceptions that carry their stack until Recover makes
 * ordinary errors of them. Loops run on the library's workers when the operation has a library,
 * otherwise inline. Plans are made on first use and kept by the execution, with a per-thread cache
 * in front. Collect and ArgumentsOf read the operation's variables, so op must be set before them.
 */
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "internal/graphql/execution.h"

namespace quorvel::graphql {

const FieldContext* Context::field() const {
  for (const PathNode* n = node_; n != nullptr; n = n->parent) {
    // The downcast relies on is_field being set only on nodes that really are FieldContexts.
    if (n->is_field) return static_cast<const FieldContext*>(n);
  }
  return nullptr;
}

// Walks from leaf to root, then reverses: nodes "id", 2, "jobs" give jobs, 2, id. Nodes with
// neither index nor key add nothing.
Path PathOf(const PathNode* node) {
  Path path;
  for (const PathNode* n = node; n != nullptr; n = n->parent) {
    if (n->index >= 0) {
      path.push_back(PathElement::Index(static_cast<int>(n->index)));
    } else if (!n->key.empty()) {
      path.push_back(PathElement::Key(n->key));
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

namespace {

// Uses the same filter as PathOf, so entry i belongs to path element i; LibraryContext pairs them
// that way.
std::vector<int64_t> OrderOf(const PathNode* node) {
  std::vector<int64_t> order;
  for (const PathNode* n = node; n != nullptr; n = n->parent) {
    if (n->index >= 0 || !n->key.empty()) order.push_back(n->position);
  }
  std::reverse(order.begin(), order.end());
  return order;
}

}  // namespace

FieldError ErrorAt(const Context& ctx, std::string message) {
  FieldError e;
  e.message = std::move(message);
  // Errors outside every field (the operation's, an empty subscription
  // event's) have no path.
  Path path = PathOf(ctx.node());
  if (!path.empty()) e.path = std::move(path);
  e.order = OrderOf(ctx.node());
  return e;
}

FieldError ErrorAt(const Context& ctx, const base::Error& err) { return ErrorAt(ctx, err.text()); }

LibraryContext::LibraryContext(const Context& ctx) {
  const ExecutionContext* ec = ctx.execution();
  value.operation = ec != nullptr && ec->op != nullptr ? ec->op->library : nullptr;
  value.response = ec != nullptr ? ec->errors : nullptr;
  value.stop = ctx.stop();
  Path path = PathOf(ctx.node());
  std::vector<int64_t> order = OrderOf(ctx.node());
  // Each node keeps the address of the one before it, so the vector must not reallocate while it
  // is filled.
  nodes.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    nodes.emplace_back(i == 0 ? nullptr : &nodes[i - 1], path[i],
                       i < order.size() ? std::optional<int64_t>(order[i]) : std::nullopt);
  }
  value.path = nodes.empty() ? nullptr : &nodes.back();
}

// ---------------------------------------------------------------------------

FatalError::FatalError(std::string v) : std::runtime_error(v), value(std::move(v)) {
  // The stack is taken at construction, before unwinding destroys it; at most 64 frames are kept.
  stack.resize(64);
  stack.resize(static_cast<size_t>(backtrace(stack.data(), static_cast<int>(stack.size()))));
}

void Fatal(std::string value) { throw FatalError(std::move(value)); }

void NotImplemented(std::string_view operation, std::string_view field) {
  Fatal("not implemented: " + std::string(operation) + " - " + std::string(field));
}

base::Error DefaultRecover(const Context&, const FatalError& fatal) {
  std::string head = fatal.value + "\n\n";
  fwrite(head.data(), 1, head.size(), stderr);
  // The next call writes straight to the descriptor, so buffered text must go out first to keep
  // the order.
  fflush(stderr);
  backtrace_symbols_fd(fatal.stack.data(), static_cast<int>(fatal.stack.size()), STDERR_FILENO);
  return base::Error::New("internal system error");
}

// ---------------------------------------------------------------------------

void Out::NullFrom(size_t start) {
  // With start 5, {"a":[1,2 becomes {"a":null. Pending errors from offset 5 on go too; the loop
  // stops at the first earlier one, so pending must be in ascending offset order.
  buf.resize(start);
  buf += "null";
  while (!pending.empty() && pending.back().offset >= start) pending.pop_back();
}

void Out::Append(Out&& other) {
  // Taken before the text is added, as the shift for the other's offsets: with 10 bytes here, its
  // offset 4 becomes 14.
  size_t base = buf.size();
  buf += other.buf;
  for (auto& p : other.pending) pending.push_back({base + p.offset, std::move(p.error)});
}

// ---------------------------------------------------------------------------

void ExecutionContext::Error(const Context& ctx, base::Error err) {
  errors->Add(ErrorAt(ctx, err));
}

void ExecutionContext::Error(const Context& ctx, FieldError err) {
  // A path already given is kept; otherwise path and order are filled in together from the
  // context.
  if (!err.path) {
    FieldError at = ErrorAt(ctx, std::string());
    err.path = std::move(at.path);
    err.order = std::move(at.order);
  }
  errors->Add(std::move(err));
}

void ExecutionContext::Errorf(const Context& ctx, std::string message) {
  errors->Add(ErrorAt(ctx, std::move(message)));
}

void ExecutionContext::Recover(const Context& ctx, const FatalError& fatal) {
  base::Error err;
  if (op != nullptr && op->library != nullptr && op->library->recover) {
    // The temporary LibraryContext lives until the call returns, which keeps the path nodes it
    // points to valid.
    err = op->library->recover(LibraryContext(ctx).value, std::make_exception_ptr(fatal));
  } else {
    err = DefaultRecover(ctx, fatal);
  }
  Error(ctx, err);
}

bool ExecutionContext::HasErrorAt(const Context& ctx) const {
  return errors->HasErrorAt(PathOf(ctx.node()));
}

// With workers, calls of fn may overlap and come in any order; inline they run in ascending order
// and max_helpers has no effect.
void ExecutionContext::Parallel(size_t n, const std::function<void(size_t)>& fn,
                                size_t max_helpers) const {
  if (parallel()) {
    ::graphql::ParallelCompute(op->library->workers(), n, fn, max_helpers);
  } else {
    for (size_t i = 0; i < n; ++i) fn(i);
  }
}

void ExecutionContext::Concurrent(size_t n, const std::function<void(size_t)>& fn) const {
  if (parallel()) {
    ::graphql::ParallelFor(op->library->workers(), n, fn);
  } else {
    for (size_t i = 0; i < n; ++i) fn(i);
  }
}

bool ExecutionContext::parallel() const { return op != nullptr && op->library != nullptr; }

std::optional<std::any> ExecutionContext::FieldMiddleware(const Context& ctx, const std::any& obj,
                                                          const Resolver& next) {
  Resolver chain = next;
  if (const FieldContext* fc = ctx.field(); fc != nullptr && fc->field != nullptr) {
    for (const ::graphql::Directive& d : fc->field->field->directives) {
      if (d.name != "client") continue;
      // Each @client wraps the chain so far, so the last one written runs first and the resolver
      // step last.
      chain = [this, obj, inner = std::move(chain)](const Context& c) -> Result<std::any> {
        const auto& client = DirectivesOf(schema).Client;
        if (!client) return base::Fail("directive client is not implemented");
        return client(c, obj, inner);
      };
    }
  }
  Result<std::any> r;
  if (op != nullptr && op->library != nullptr && op->library->field_middleware) {
    LibraryContext lc(ctx);
    r = op->library->field_middleware(lc.value,
                                      [&](const ::graphql::Context&) { return chain(ctx); });
  } else {
    r = chain(ctx);
  }
  if (!r) {
    Error(ctx, r.error());
    return std::nullopt;
  }
  // An empty value is not recorded as an error; the caller decides whether null is allowed there.
  if (!r->has_value()) return std::nullopt;
  return std::move(*r);
}

// ---------------------------------------------------------------------------

std::vector<CollectedField> ExecutionContext::Collect(
    const Selections& sels, std::span<const std::string_view> implementors) const {
  return ::graphql::CollectFields(sels, implementors, op->variables);
}

namespace {

// Starts at 1 because 0 marks an unused slot in ThreadPlans.
std::atomic<uint64_t> next_execution_id{1};

// Each thread remembers the plans it has used, so that the tasks of a list
// do not all meet on the shared table's lock: a small table indexed by the
// key's hash, in which a later key takes the slot of an earlier one (an
// operation has a few dozen keys at most).
struct ThreadPlans {
  struct Slot {
    uint64_t execution = 0;
    ExecutionContext::PlanKey key{};
    // Not owned: the execution's plans table keeps it alive, and the id check keeps other
    // executions from using it.
    const void* plan = nullptr;
  };
  Slot slots[64];
};
thread_local ThreadPlans thread_plans;

}  // namespace

ExecutionContext::ExecutionContext() : id(next_execution_id.fetch_add(1)) {}

const void* ExecutionContext::Plan(const Selections& sels, const void* type, PlanMaker make) {
  PlanKey key{&sels, type};
  ThreadPlans::Slot& mine = thread_plans.slots[PlanKeyHash()(key) % std::size(thread_plans.slots)];
  if (mine.execution == id && mine.key == key) return mine.plan;
  const void* plan = nullptr;
  {
    std::shared_lock lock(plans_mu);
    if (auto it = plans.find(key); it != plans.end()) plan = it->second.get();
  }
  if (plan == nullptr) {
    // Made without the lock, so other lookups go on meanwhile. Two threads may both make a plan;
    // emplace keeps the first, and both return that one.
    std::shared_ptr<const void> made = make(*this, sels, type);
    std::unique_lock lock(plans_mu);
    plan = plans.emplace(key, std::move(made)).first->second.get();
  }
  mine = {id, key, plan};
  return plan;
}

model::Value ExecutionContext::ArgumentsOf(const CollectedField& field) const {
  const ::graphql::Field& f = *field.field;
  // A field without a definition has no declared arguments to evaluate against.
  if (f.definition == nullptr) return model::Value::Object({});
  return ::graphql::ArgumentValues(f.arguments, f.definition->arguments, op->variables);
}

}  // namespace quorvel::graphql
