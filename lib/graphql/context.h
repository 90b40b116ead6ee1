// The execution context that every resolver, marshaller and decoder gets:
// the operation, the response's error list and the current position in the
// response, so that each error is recorded with its path.
#pragma once

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "graphql/response.h"

namespace graphql {

// One step of the current position, linked to its parent. Response keys and
// list indexes also carry the field order (see ResponseError::order); the
// argument names and input keys of decoding do not.
class PathNode {
 public:
  PathNode(const PathNode* parent, PathElement element, std::optional<int64_t> order)
      : parent_(parent), element_(std::move(element)), order_(order) {}

  const PathNode* parent() const { return parent_; }
  const PathElement& element() const { return element_; }
  Path path() const;
  std::vector<int64_t> order() const;

 private:
  const PathNode* parent_;
  PathElement element_;
  std::optional<int64_t> order_;
};

struct OperationContext;
struct FieldContext;
struct Context;

// Turns a failure caught inside a field into its error. The default prints
// the caught value, an empty line and a stack trace to standard error and
// gives "internal system error".
using RecoverFunc = std::function<base::Error(const Context&, std::exception_ptr)>;
base::Error DefaultRecover(const Context& ctx, std::exception_ptr caught);

// A field's resolver step: the value it gives (empty when none).
using ResolverStep = std::function<base::Expected<std::any>(const Context&)>;
// Wraps every field's resolver step (the operation's field middleware).
using FieldMiddleware =
    std::function<base::Expected<std::any>(const Context&, const ResolverStep& next)>;

struct Context {
  OperationContext* operation = nullptr;
  ResponseContext* response = nullptr;
  const PathNode* path = nullptr;
  FieldContext* field = nullptr;
  std::stop_token stop;

  // The context one step further down.
  Context At(const PathNode* node) const {
    Context c = *this;
    c.path = node;
    return c;
  }

  Path CurrentPath() const { return path ? path->path() : Path{}; }

  // Adds an error at the current path, or at its own path when it has one.
  void AddError(ResponseError error) const;
  void Error(std::string message) const;
  // An error value of the code base: its text at the current path.
  void Error(const base::Error& error) const { Error(error.text()); }
  bool HasError() const;
  // The operation's recover function (the default when unset) applied to a
  // caught failure, recorded at the current path.
  void Recover(std::exception_ptr caught) const;
};

}  // namespace graphql
