// What a transport asks of the GraphQL side: start the operation of one
// request and pull its responses. The transports (HTTP, WebSocket) know
// nothing of parsing, validation or execution.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "graphql/request.h"
#include "graphql/response.h"

namespace gqlserver {

enum class OperationKind { kQuery, kMutation, kSubscription };

// The responses of one operation: a query or mutation gives one, a
// subscription one per event. Next may block (a subscription waits for its
// next event) until `stop` is requested.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  // The next response, or nothing once the operation has ended.
  virtual std::optional<Response> Next(std::stop_token stop) = 0;
  // For a stream that can tell when its next response is at hand: `ready`
  // is called once, from any thread, when Next would not wait; the
  // transport then needs no thread of its own for the stream. False when the
  // stream cannot tell (`ready` is then never called).
  virtual bool OnReady(std::function<void()> ready) { return false; }
};

struct StartOptions {
  // Refuse every operation but queries (GET requests).
  bool queries_only = false;
  // Subscriptions need a transport that can send a stream of responses.
  bool subscriptions = true;
  // The largest response the transport sends (0: no limit). The executor
  // stops writing a response once it has made more bytes than this.
  size_t max_response_bytes = 0;
};

// Why a request was answered before anything ran.
enum class RequestFailure {
  kNone,
  kBadRequest,  // malformed parameters
  kInvalid,     // parse, validation or variable errors
  kNotAllowed,  // an operation kind the transport does not allow
};

struct Started {
  OperationKind kind = OperationKind::kQuery;
  // Set when the operation runs.
  std::unique_ptr<ResponseStream> stream;
  // Set when it does not: the response holding the request's errors.
  std::optional<Response> failure;
  RequestFailure failure_kind = RequestFailure::kNone;
  // What the operation's document costs (graphql/cost.h), reckoned before it
  // runs; 0 when not reckoned. Transports run costly operations apart.
  uint64_t cost = 0;
};

class Processor {
 public:
  virtual ~Processor() = default;
  // Parses (or takes from a cache), validates and starts the operation.
  // Subscriptions are set up here, so that events are not lost before the
  // first call of Next.
  virtual Started Start(RawParams params, const StartOptions& options) = 0;
};

}  // namespace gqlserver
