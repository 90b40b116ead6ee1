/*
 * Turns a raw request into either a failure with its errors or a stream of responses. Start runs
 * its checks in a fixed order and returns at the first that fails: persisted query, text,
 * document, operation, transport limits, cost, variables. Only then does it build the operation
 * context and ask the executable schema for a handler, which the stream calls once per response.
 * That context owns the document and the variables, and the stream shares ownership of it. The
 * caches live in the server and serve its requests together; a null one means the feature is off.
 */
#include "graphql/server.h"

#include "graphql/validate.h"

namespace gqlserver {

namespace {

// What a cached document holds, as ServerOptions::query_cache_bytes counts it:
// the document, and its text twice more as the cache's key.
size_t CachedBytes(const std::string& query, const Document& doc) {
  // A query of 1,000 bytes adds 2,256 to the document's own size; the fixed 256 makes even a tiny
  // query count for something.
  return doc.Bytes() + 2 * query.size() + 256;
}

// Leaves the stream unset, so a caller has to look at the failure before using it.
Started Fail(RequestFailure kind, std::vector<ResponseError> errors) {
  Started s;
  s.failure = Response{};
  s.failure->errors = std::move(errors);
  s.failure_kind = kind;
  return s;
}

Started Fail(RequestFailure kind, std::string message) {
  ResponseError e;
  e.message = std::move(message);
  return Fail(kind, std::vector<ResponseError>{std::move(e)});
}

std::vector<ResponseError> FromList(const ErrorList& errors) {
  std::vector<ResponseError> out;
  out.reserve(errors.size());
  for (const auto& e : errors) out.push_back(ResponseError::From(e));
  return out;
}

// Calls the response handler once per Next, each call under a response
// context of its own.
class HandlerStream : public ResponseStream {
 public:
  HandlerStream(std::shared_ptr<OperationContext> op, ResponseHandler handler)
      : op_(std::move(op)), handler_(std::move(handler)) {}

  // The error list lives on this call's stack and the context points to it, so a handler must not
  // keep the context after it returns.
  std::optional<Response> Next(std::stop_token stop) override {
    ResponseContext errors;
    Context ctx = Context::Of(std::move(stop), op_.get(), &errors);
    std::optional<Response> r = handler_(ctx);
    // An empty result ends the stream; errors recorded during that last call go with it.
    if (!r) return std::nullopt;
    for (auto& e : errors.Take()) r->errors.push_back(std::move(e));
    return r;
  }

  // The hook is looked up at the time of this call. False tells the caller that `ready` was not
  // registered.
  bool OnReady(std::function<void()> ready) override {
    if (!op_->on_ready) return false;
    op_->on_ready(std::move(ready));
    return true;
  }

 private:
  // Declared before the handler and so destroyed after it: whatever the handler holds that points
  // into the context stays valid to the end.
  std::shared_ptr<OperationContext> op_;
  ResponseHandler handler_;
};

}  // namespace

Server::Server(ExecutableSchema& executable, ServerOptions options)
    : executable_(executable), options_(std::move(options)) {
  if (options_.query_cache_size > 0) {
    cache_ = std::make_unique<LruCache<std::shared_ptr<const Document>>>(
        options_.query_cache_size, options_.query_cache_bytes);
  }
  if (options_.persisted_queries) {
    persisted_ = std::make_unique<PersistedQueries>(options_.persisted_query_cache_size,
                                                    options_.persisted_query_cache_bytes);
  }
  if (options_.share_events) shared_ = std::make_unique<SharedPayloads>(options_.shared_payloads);
}

// The key is the exact text, so two queries that differ only in spacing get two documents. With
// the cache off every request gets its own document, and since shared payloads compare documents
// by pointer, separate subscriptions then no longer share a response.
std::expected<std::shared_ptr<const Document>, ErrorList> Server::Parse(const std::string& query) {
  if (cache_) {
    if (auto doc = cache_->Get(query)) return *doc;
  }
  auto doc = Document::Parse(executable_.schema(), query, options_.parse);
  // Only valid documents are kept: invalid ones could fill the cache. Two
  // requests of one text parsed at the same time get one document, so that
  // their subscriptions share events' responses.
  if (doc && cache_) return cache_->AddOrGet(query, *doc, CachedBytes(query, **doc));
  return doc;
}

Started Server::Start(RawParams params, const StartOptions& start) {
  // Has to come before the check for an empty query, since a persisted request may arrive without
  // its text.
  if (persisted_) {
    if (auto err = persisted_->Resolve(params.extensions, params.query)) {
      return Fail(RequestFailure::kInvalid, std::vector<ResponseError>{std::move(*err)});
    }
  }
  if (params.query.empty()) return Fail(RequestFailure::kBadRequest, "no operation provided");
  auto doc = Parse(params.query);
  if (!doc) return Fail(RequestFailure::kInvalid, FromList(doc.error()));
  // Points into the document, so it is good only while something owns that document.
  const OperationDefinition* op = (*doc)->GetOperation(params.operation_name);
  if (!op) {
    return Fail(RequestFailure::kInvalid,
                params.operation_name.empty()
                    ? "Must provide operation name if query contains multiple operations."
                    : "Unknown operation named \"" + params.operation_name + "\".");
  }
  if (start.queries_only && op->operation != Operation::kQuery) {
    return Fail(RequestFailure::kNotAllowed, "GET requests only allow query operations");
  }
  if (!start.subscriptions && op->operation == Operation::kSubscription) {
    return Fail(RequestFailure::kBadRequest, "subscriptions need a WebSocket connection");
  }
  // Reckoned without a limit too: the transports choose a lane by it.
  const uint64_t cost = OperationCost((*doc)->ast(), *op, options_.cost);
  // A max of 0 turns the limit off. The limit itself still passes: with the default, 1,000,000
  // runs and 1,000,001 is refused.
  if (options_.cost.max > 0 && cost > options_.cost.max) {
    return Fail(RequestFailure::kInvalid, "operation too complex: its cost is above the limit of " +
                                              std::to_string(options_.cost.max));
  }
  auto vars = CoerceVariableValues((*doc)->schema(), *op, params.variables);
  if (!vars) return Fail(RequestFailure::kInvalid, FromList(vars.error()));

  auto opctx = std::make_shared<OperationContext>();
  // `doc` is empty from here on. `op` stays valid because the context now owns the document.
  opctx->document = std::move(*doc);
  opctx->operation = op;
  opctx->variables = std::move(*vars);
  opctx->recover = options_.recover;
  opctx->field_middleware = options_.field_middleware;
  opctx->root_field_middleware = options_.root_field_middleware;
  opctx->introspection = options_.introspection;
  opctx->pool = options_.pool;
  opctx->max_response_bytes = start.max_response_bytes;
  // The context gets a plain pointer, so the server must outlive its subscription streams. The
  // variables are written out once here, as their JSON text is part of what identifies a shared
  // response.
  if (shared_ && op->operation == Operation::kSubscription) {
    opctx->shared_payloads = shared_.get();
    opctx->shared_variables = opctx->variables.ToJSON();
  }

  ResponseContext errors;
  Context ctx = Context::Of({}, opctx.get(), &errors);
  ResponseHandler handler = executable_.Exec(ctx);
  // Errors recorded while the handler is being set up fail the request as a whole, and the handler
  // is dropped. Later errors belong to the single response whose Next recorded them.
  if (!errors.empty()) return Fail(RequestFailure::kNone, errors.Take());

  Started s;
  s.cost = cost;
  switch (op->operation) {
    case Operation::kQuery:
      s.kind = OperationKind::kQuery;
      break;
    case Operation::kMutation:
      s.kind = OperationKind::kMutation;
      break;
    case Operation::kSubscription:
      s.kind = OperationKind::kSubscription;
      break;
  }
  // Moving the shared pointer leaves the context at its address, so pointers to it taken during
  // Exec still hold.
  s.stream = std::make_unique<HandlerStream>(std::move(opctx), std::move(handler));
  return s;
}

}  // namespace gqlserver
