#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "internal/graphql/execution.h"

namespace quorvel::graphql {

const FieldContext* Context::field() const {
  for (const PathNode* n = node_; n != nullptr; n = n->parent) {
    if (n->is_field) return static_cast<const FieldContext*>(n);
  }
  return nullptr;
}

Path PathOf(const PathNode* node) {
  Path path;
  for (const PathNode* n = node; n != nullptr; n = n->parent) {
    if (n->index >= 0) {
      path.push_back({std::string(), n->index});
    } else if (!n->key.empty()) {
      path.push_back({std::string(n->key), -1});
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

namespace {

std::vector<uint32_t> OrderOf(const PathNode* node) {
  std::vector<uint32_t> order;
  for (const PathNode* n = node; n != nullptr; n = n->parent) {
    if (n->index >= 0 || !n->key.empty()) order.push_back(n->position);
  }
  std::reverse(order.begin(), order.end());
  return order;
}

}  // namespace

FieldError ErrorAt(const Context& ctx, std::string message) {
  FieldError e{std::move(message), PathOf(ctx.node()), OrderOf(ctx.node())};
  // Errors outside every field (the operation's, an empty subscription
  // event's) have no path.
  if (e.path->empty()) e.path.reset();
  return e;
}

FieldError ErrorAt(const Context& ctx, const base::Error& err) { return ErrorAt(ctx, err.text()); }

// ---------------------------------------------------------------------------

void ResponseErrors::Add(FieldError e) {
  std::lock_guard lock(mu_);
  errors_.push_back(std::move(e));
}

bool ResponseErrors::HasErrorAt(const Path& path) const {
  std::lock_guard lock(mu_);
  for (const auto& e : errors_) {
    if (e.path && *e.path == path) return true;
  }
  return false;
}

bool ResponseErrors::empty() const {
  std::lock_guard lock(mu_);
  return errors_.empty();
}

std::vector<FieldError> ResponseErrors::Take() {
  std::lock_guard lock(mu_);
  std::vector<FieldError> out = std::move(errors_);
  errors_.clear();
  std::stable_sort(out.begin(), out.end(),
                   [](const FieldError& a, const FieldError& b) { return a.order < b.order; });
  return out;
}

// ---------------------------------------------------------------------------

FatalError::FatalError(std::string v) : value(std::move(v)) {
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
  fflush(stderr);
  backtrace_symbols_fd(fatal.stack.data(), static_cast<int>(fatal.stack.size()), STDERR_FILENO);
  return base::Error::New("internal system error");
}

// ---------------------------------------------------------------------------

void Out::NullFrom(size_t start) {
  buf.resize(start);
  buf += "null";
  while (!pending.empty() && pending.back().offset >= start) pending.pop_back();
}

void Out::Append(Out&& other) {
  size_t base = buf.size();
  buf += other.buf;
  for (auto& p : other.pending) pending.push_back({base + p.offset, std::move(p.error)});
}

// ---------------------------------------------------------------------------

void ExecutionContext::Error(const Context& ctx, base::Error err) {
  errors->Add(ErrorAt(ctx, err));
}

void ExecutionContext::Error(const Context& ctx, FieldError err) {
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
  base::Error err = op != nullptr && op->recover ? op->recover(ctx, fatal) : DefaultRecover(ctx, fatal);
  Error(ctx, err);
}

bool ExecutionContext::HasErrorAt(const Context& ctx) const {
  return errors->HasErrorAt(PathOf(ctx.node()));
}

void ExecutionContext::Parallel(size_t n, const std::function<void(size_t)>& fn) const {
  if (op != nullptr && op->parallel) {
    op->parallel(n, fn);
    return;
  }
  for (size_t i = 0; i < n; ++i) fn(i);
}

std::optional<std::any> ExecutionContext::FieldMiddleware(const Context& ctx, const std::any& obj,
                                                          const Resolver& next) {
  Resolver chain = next;
  if (const FieldContext* fc = ctx.field(); fc != nullptr && fc->field != nullptr) {
    for (const ::graphql::Directive& d : fc->field->field->directives) {
      if (d.name != "client") continue;
      chain = [this, obj, inner = std::move(chain)](const Context& c) -> Result<std::any> {
        const auto& client = DirectivesOf(schema).Client;
        if (!client) return base::Fail("directive client is not implemented");
        return client(c, obj, inner);
      };
    }
  }
  Result<std::any> r = op != nullptr && op->field_middleware ? op->field_middleware(ctx, chain)
                                                             : chain(ctx);
  if (!r) {
    Error(ctx, r.error());
    return std::nullopt;
  }
  if (!r->has_value()) return std::nullopt;
  return std::move(*r);
}

// ---------------------------------------------------------------------------

std::vector<CollectedField> ExecutionContext::Collect(
    const Selections& sels, std::span<const std::string_view> implementors) const {
  return ::graphql::CollectFields(sels, implementors, op->variables);
}

const void* ExecutionContext::Plan(const Selections& sels, const void* type,
                                   const std::function<std::shared_ptr<const void>()>& make) {
  PlanKey key{&sels, type};
  {
    std::shared_lock lock(plans_mu);
    auto it = plans.find(key);
    if (it != plans.end()) return it->second.get();
  }
  std::shared_ptr<const void> plan = make();
  std::unique_lock lock(plans_mu);
  return plans.emplace(key, std::move(plan)).first->second.get();
}

model::Value ExecutionContext::ArgumentsOf(const CollectedField& field) const {
  const ::graphql::Field& f = *field.field;
  if (f.definition == nullptr) return model::Value::Object({});
  return ::graphql::ArgumentValues(f.arguments, f.definition->arguments, op->variables);
}

}  // namespace quorvel::graphql
