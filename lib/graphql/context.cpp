#include "graphql/context.h"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "graphql/operation.h"

namespace graphql {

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
      path.push_back(PathElement::Index(static_cast<int>(n->index)));
    } else if (!n->key.empty()) {
      path.push_back(PathElement::Key(n->key));
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

Path PathNode::path() const { return PathOf(this); }

std::vector<int64_t> PathNode::order() const {
  std::vector<int64_t> order;
  for (const PathNode* n = this; n != nullptr; n = n->parent) {
    if (n->index >= 0 || !n->key.empty()) order.push_back(n->position);
  }
  std::reverse(order.begin(), order.end());
  return order;
}

ResponseError ErrorAt(const Context& ctx, std::string message) {
  ResponseError e;
  e.message = std::move(message);
  // Errors outside every field (the operation's, an empty subscription
  // event's) have no path.
  if (const PathNode* node = ctx.node()) {
    Path path = node->path();
    if (!path.empty()) e.path = std::move(path);
    e.order = node->order();
  }
  return e;
}

ResponseError ErrorAt(const Context& ctx, const base::Error& err) {
  return ErrorAt(ctx, err.text());
}

void Context::Error(std::string message) const {
  if (response_ != nullptr) response_->Add(ErrorAt(*this, std::move(message)));
}

FatalError::FatalError(std::string v) : std::runtime_error(v), value(std::move(v)) {
  stack.resize(64);
  stack.resize(static_cast<size_t>(backtrace(stack.data(), static_cast<int>(stack.size()))));
}

void Fatal(std::string value) { throw FatalError(std::move(value)); }

base::Error DefaultRecover(const Context&, std::exception_ptr caught) {
  std::string what = "unknown failure";
  std::vector<void*> stack;
  try {
    if (caught) std::rethrow_exception(caught);
  } catch (const FatalError& f) {
    what = f.value;
    stack = f.stack;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (const base::Error& e) {
    what = e.text();
  } catch (const std::string& s) {
    what = s;
  } catch (const char* s) {
    what = s;
  } catch (...) {
  }
  if (stack.empty()) {
    stack.resize(64);
    stack.resize(static_cast<size_t>(backtrace(stack.data(), static_cast<int>(stack.size()))));
  }
  what += "\n\n";
  std::fwrite(what.data(), 1, what.size(), stderr);
  std::fflush(stderr);
  backtrace_symbols_fd(stack.data(), static_cast<int>(stack.size()), STDERR_FILENO);
  return base::Error::New("internal system error");
}

}  // namespace graphql
