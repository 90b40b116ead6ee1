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

void Context::AddError(ResponseError error) const {
  if (!error.path && node_ != nullptr) {
    ResponseError at = ErrorAt(*this, std::string());
    error.path = std::move(at.path);
    if (error.order.empty()) error.order = std::move(at.order);
  }
  if (response_ != nullptr) response_->Add(std::move(error));
}

void Context::Error(std::string message) const {
  if (response_ != nullptr) response_->Add(ErrorAt(*this, std::move(message)));
}

bool Context::HasError() const {
  return response_ != nullptr && response_->HasErrorAt(CurrentPath());
}

void Context::Recover(std::exception_ptr caught) const {
  RecoverFunc recover = op_ != nullptr && op_->recover ? op_->recover : DefaultRecover;
  base::Error err = recover(*this, caught);
  Error(err.text());
}

base::Error DefaultRecover(const Context&, std::exception_ptr caught) {
  std::string what = "unknown failure";
  try {
    if (caught) std::rethrow_exception(caught);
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
  std::fprintf(stderr, "%s\n\n", what.c_str());
  void* frames[64];
  int n = backtrace(frames, 64);
  std::fflush(stderr);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  return base::Error::New("internal system error");
}

}  // namespace graphql
