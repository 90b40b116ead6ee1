// The operation context, the executable-schema interface and the field
// context: what the library hands to the executor of a schema.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "graphql/collect.h"
#include "graphql/context.h"
#include "graphql/document.h"
#include "graphql/response.h"
#include "graphql/value.h"

namespace gqlserver {

// A query's or mutation's root field being resolved: it writes the field's
// value into the response and tells whether that value is not null.
using RootFieldStep = std::function<bool(const Context&)>;
// Wraps the resolution of every root field of a query or a mutation. A
// middleware that does not run the step leaves the field null.
using RootFieldMiddleware = std::function<void(const Context&, const RootFieldStep& next)>;

class SharedPayloads;
class WorkerPool;

// One operation being executed: the validated document and the chosen
// operation with its kind, selection set and directives, the coerced
// variables, the middleware and the recover function.
struct OperationContext {
  std::shared_ptr<const Document> document;
  const OperationDefinition* operation = nullptr;
  Variables variables;
  RecoverFunc recover;      // unset: DefaultRecover
  RecoverRecord recovered;  // what recover has reported of this operation
  FieldMiddleware field_middleware;
  RootFieldMiddleware root_field_middleware;
  bool introspection = true;
  WorkerPool* pool = nullptr;  // unset: WorkerPool::Default()
  // The most bytes an executable schema may write for one response (0: no
  // limit); past it the response is "response too large" (Response::too_large).
  size_t max_response_bytes = 0;
  // Set by an executable schema whose subscription can tell when its next
  // event is at hand (see ResponseStream::OnReady).
  std::function<void(std::function<void()> ready)> on_ready;
  // Where the subscriptions of one operation share the response written for
  // an event (see shared_payloads.h), and the variables as it compares them;
  // unset: never shared.
  SharedPayloads* shared_payloads = nullptr;
  std::string shared_variables;

  const Schema& schema() const { return document->schema(); }
  Operation kind() const { return operation->operation; }
  SelectionSet selection_set() const { return operation->selection_set; }
  DirectiveList directives() const { return operation->directives; }
  WorkerPool& workers() const;

  // The fields `selections` select on an object of type `object`.
  std::vector<CollectedField> Collect(std::span<const Selection* const> selections,
                                      const Definition& object) const;
};

// Gives the responses of one operation, one per call, and nothing at the
// end: a query's or mutation's result, then nothing; a subscription's events.
// Each call has a response context of its own; the library adds the errors
// recorded there to the response.
using ResponseHandler = std::function<std::optional<Response>(const Context&)>;

class ExecutableSchema {
 public:
  virtual ~ExecutableSchema() = default;
  virtual std::shared_ptr<const Schema> schema() const = 0;
  // Starts the operation of ctx.operation. Errors recorded on ctx here (only
  // a subscription does work at this point) answer the operation alone.
  virtual ResponseHandler Exec(const Context& ctx) = 0;
};

}  // namespace gqlserver
