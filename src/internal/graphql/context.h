// What the development API's resolvers are given and give back: the request
// context, the result and stream types, the step a directive wraps, and the
// fatal error of an operation that is not carried out. The resolver
// interfaces themselves (resolvers.h) are generated from the schema.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/error.h"
#include "internal/graphql/model/models.h"

namespace quorvel::graphql {

struct FieldContext;
struct ExecutionContext;
struct PathNode;

// The request context: the cancellation of the request (or of the
// subscription), and the field being resolved. A context made with a stop
// token holds it; the contexts made from it by With refer to it instead of
// copying it, since copying a token is an atomic operation on state that every
// thread of the request shares. A context made by With therefore lives no
// longer than the one it was made from, as the executor's stack of contexts
// does; a resolver that keeps the cancellation copies stop().
class Context {
 public:
  Context() = default;
  Context(std::stop_token stop, ExecutionContext* ec, const PathNode* node)
      : own_(std::move(stop)), ec_(ec), node_(node) {}
  Context(const Context& o) : ec_(o.ec_), node_(o.node_) { CopyStop(o); }
  Context& operator=(const Context& o) {
    if (this != &o) {
      ec_ = o.ec_;
      node_ = o.node_;
      CopyStop(o);
    }
    return *this;
  }

  const std::stop_token& stop() const { return stop_ != nullptr ? *stop_ : own_; }
  ExecutionContext* execution() const { return ec_; }
  const PathNode* node() const { return node_; }
  // The innermost field context, or null outside fields.
  const FieldContext* field() const;

  Context With(const PathNode* node) const {
    Context c;
    c.stop_ = &stop();
    c.ec_ = ec_;
    c.node_ = node;
    return c;
  }
  Context WithStop(std::stop_token stop) const { return Context(std::move(stop), ec_, node_); }

 private:
  void CopyStop(const Context& o) {
    if (o.stop_ == nullptr) {
      own_ = o.own_;
      stop_ = nullptr;
    } else {
      own_ = std::stop_token();
      stop_ = o.stop_;
    }
  }

  std::stop_token own_;
  const std::stop_token* stop_ = nullptr;  // the token of the context this was made from
  ExecutionContext* ec_ = nullptr;
  const PathNode* node_ = nullptr;
};

// A stream of subscription events that the resolver fills and closes.
template <typename T>
using Stream = std::shared_ptr<base::Channel<T>>;

template <typename T>
using Ref = std::shared_ptr<T>;

template <typename T>
using Result = base::Expected<T>;

using model::Upload;

// The step a directive wraps: the field's resolver call, or what an earlier
// directive made of it. An empty std::any is "no value".
using Resolver = std::function<Result<std::any>(const Context& ctx)>;

// Raises the fatal error of a resolver that is not carried out: the executor
// reports it as "internal system error" and writes the value to standard error.
[[noreturn]] void NotImplemented(std::string_view operation, std::string_view field);

}  // namespace quorvel::graphql
