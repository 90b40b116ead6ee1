#include "graphql/context.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>

#include "graphql/operation.h"

namespace graphql {

Path PathNode::path() const {
  size_t n = 0;
  for (const PathNode* p = this; p; p = p->parent_) ++n;
  Path out(n);
  for (const PathNode* p = this; p; p = p->parent_) out[--n] = p->element_;
  return out;
}

std::vector<int64_t> PathNode::order() const {
  std::vector<int64_t> out;
  for (const PathNode* p = this; p; p = p->parent_) {
    if (p->order_) out.push_back(*p->order_);
  }
  return {out.rbegin(), out.rend()};
}

void Context::AddError(ResponseError error) const {
  if (!error.path && path) error.path = CurrentPath();
  if (error.order.empty() && path) error.order = path->order();
  if (response) response->Add(std::move(error));
}

void Context::Error(std::string message) const {
  ResponseError e;
  e.message = std::move(message);
  AddError(std::move(e));
}

bool Context::HasError() const { return response && response->HasErrorAt(CurrentPath()); }

void Context::Recover(std::exception_ptr caught) const {
  RecoverFunc recover = operation && operation->recover ? operation->recover : DefaultRecover;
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
