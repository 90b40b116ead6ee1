// The execution context that every resolver, marshaller, decoder and hook
// gets: the operation, the response's error list, the cancellation and the
// current position in the response, so that each error is recorded with its
// path.
#pragma once

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "graphql/any_value.h"
#include "graphql/collect.h"
#include "graphql/response.h"

namespace gqlserver {

struct OperationContext;
struct ExecutionContext;
struct FieldContext;
class Bindings;

// One element of the current path, linked to its parent; nodes without key
// or index add nothing. Keys are views: the node lives no longer than the
// text it names (the document, or the schema).
struct PathNode {
  const PathNode* parent = nullptr;
  std::string_view key;
  int64_t index = -1;
  // Position among the siblings, so that errors are listed in field order
  // whichever task records them first.
  uint32_t position = 0;
  bool is_field = false;  // a FieldContext

  Path path() const;
  // The positions of the path's elements (see ResponseError::order).
  std::vector<int64_t> order() const;
};

Path PathOf(const PathNode* node);

// The request context: the operation, the response's error list, the
// cancellation of the request (or of the subscription), and the field being
// resolved. A context made with a stop token holds it; the contexts made from
// it by With refer to it instead of copying it, since copying a token is an
// atomic operation on state that every thread of the request shares. A
// context made by With therefore lives no longer than the one it was made
// from, as the executor's stack of contexts does; a resolver that keeps the
// cancellation copies stop().
class Context {
 public:
  Context() = default;
  // A context of the executor's: the operation and error list are its.
  Context(std::stop_token stop, ExecutionContext* ec, const PathNode* node);
  // The context the server gives an operation's call.
  static Context Of(std::stop_token stop, OperationContext* operation, ResponseContext* response) {
    Context c;
    c.own_ = std::move(stop);
    c.op_ = operation;
    c.response_ = response;
    return c;
  }
  Context(const Context& o) : op_(o.op_), response_(o.response_), ec_(o.ec_), node_(o.node_) {
    CopyStop(o);
  }
  Context& operator=(const Context& o) {
    if (this != &o) {
      op_ = o.op_;
      response_ = o.response_;
      ec_ = o.ec_;
      node_ = o.node_;
      CopyStop(o);
    }
    return *this;
  }

  const std::stop_token& stop() const { return stop_ != nullptr ? *stop_ : own_; }
  OperationContext* operation() const { return op_; }
  ResponseContext* response() const { return response_; }
  // The executor's state of the operation, or null outside the executor.
  ExecutionContext* execution() const { return ec_; }
  const PathNode* node() const { return node_; }
  // The innermost field context, or null outside fields.
  const FieldContext* field() const;

  // The context one step further down.
  Context With(const PathNode* node) const {
    Context c;
    c.stop_ = &stop();
    c.op_ = op_;
    c.response_ = response_;
    c.ec_ = ec_;
    c.node_ = node;
    return c;
  }
  Context WithStop(std::stop_token stop) const {
    Context c = Of(std::move(stop), op_, response_);
    c.ec_ = ec_;
    c.node_ = node_;
    return c;
  }
  Context WithExecution(ExecutionContext* ec) const {
    Context c = *this;
    c.ec_ = ec;
    return c;
  }

  // Adds an error at the current path.
  void Error(std::string message) const;
  // An error value of the code base: its text at the current path.
  void Error(const base::Error& error) const { Error(error.text()); }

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
  OperationContext* op_ = nullptr;
  ResponseContext* response_ = nullptr;
  ExecutionContext* ec_ = nullptr;
  const PathNode* node_ = nullptr;
};

// The error an error text becomes at the current path.
ResponseError ErrorAt(const Context& ctx, std::string message);
ResponseError ErrorAt(const Context& ctx, const base::Error& err);

// The executor's record of the field being resolved: its place in the
// response, its parent type, its decoded arguments and, once resolved, its
// value.
struct FieldContext : PathNode {
  std::string_view object;                // the parent type's name
  const CollectedField* field = nullptr;  // none for a root's own context
  std::vector<std::pair<std::string_view, std::any>> args;
  bool is_method = false;
  bool is_resolver = false;
  std::string_view result_type;  // named type of the field, for Child
  const Bindings* bindings = nullptr;
  std::any result;

  FieldContext() { is_field = true; }
  // The field context of a sub-field, by its name.
  base::Expected<std::shared_ptr<FieldContext>> Child(const Context& ctx,
                                                      const CollectedField& child) const;
};

// The value of a fatal error inside a field, with the stack where it arose.
struct FatalError : std::runtime_error {
  explicit FatalError(std::string value);
  std::string value;
  std::vector<void*> stack;
};

[[noreturn]] void Fatal(std::string value);

// Turns a failure caught inside a field into its error.
using RecoverFunc = std::function<base::Error(const Context&, std::exception_ptr)>;

// What the reports of one operation's failures may hold, so that a request
// of many failing fields writes a few KiB, not a stack per field.
struct RecoverLimits {
  size_t max_text = 1024;     // one failure's text; a longer one is cut
  size_t max_stack = 4096;    // the stack lines of one operation together
  size_t max_report = 16384;  // all that one operation reports
};

// The failures one operation has reported (OperationContext::recovered);
// its fields report from many threads at once.
class RecoverRecord {
 public:
  // The report of a failure: its text and a line break, an empty line, and
  // the stack's lines while the operation's budget lasts. Empty when the
  // operation has reported the same text already, or its whole share.
  std::string Report(std::string_view text, std::span<void* const> stack,
                     const RecoverLimits& limits);

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;  // reported, as cut
  size_t stack_bytes_ = 0;
  size_t report_bytes_ = 0;
  bool full_ = false;  // the share is spent, and that was said
};

// The record of `operation` (its field `recovered`): declared here, defined
// beside OperationContext (operation.cpp), whose header includes this one.
RecoverRecord& RecoveredOf(OperationContext& operation);

// Where reports go: a writer that never blocks (a queued writer's Write).
using ReportWriter = std::function<void(std::string report)>;

// A recover function that hands each failure's report (RecoverRecord) to
// write and gives "internal system error". A failure outside every
// operation is reported alone, within the same limits.
RecoverFunc RecoverTo(ReportWriter write, RecoverLimits limits = {});

// RecoverTo writing the report to standard error on the calling thread: a
// standard error that does not read holds the operation. A server whose
// standard error may not read sets a recover of its own.
base::Error DefaultRecover(const Context& ctx, std::exception_ptr caught);

// A step of resolving a field (the resolver's call, or what a directive or
// middleware made of it; under the operation's directives, the whole query):
// the value it gives (empty when none).
using ResolveStep = std::function<base::Expected<AnyValue>(const Context&)>;
// Wraps every field's resolver step (the operation's field middleware).
using FieldMiddleware =
    std::function<base::Expected<AnyValue>(const Context&, const ResolveStep& next)>;

}  // namespace gqlserver
