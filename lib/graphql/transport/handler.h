// The GraphQL HTTP handler on Boost.Beast, with its transports in the order
// in which they are tried: WebSocket ("graphql-transport-ws" and the older
// "graphql-ws"), OPTIONS (and HEAD), GET (queries only), POST with a JSON
// body, and POST with a GraphQL multipart body. A request that none of them
// takes is answered 400 "transport not supported". The handler is not tied
// to a route: a server (an httpd::HttpServer, through its router or a route
// of its own) hands it the requests of its GraphQL path.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "graphql/context.h"
#include "graphql/multipart.h"
#include "graphql/processor.h"
#include "graphql/transport/operations.h"
#include "httpd/server.h"

namespace gqlserver::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;

struct Options {
  // Keep-alive messages of the older "graphql-ws" protocol (and of
  // connections that name no subprotocol); zero sends none.
  std::chrono::milliseconds keep_alive{std::chrono::seconds(10)};
  // A "graphql-transport-ws" client must send connection_init within this.
  std::chrono::milliseconds init_timeout{std::chrono::seconds(10)};
  // Once the server has sent its close frame, the client's answer is awaited
  // this long before the connection is dropped.
  std::chrono::milliseconds close_timeout{std::chrono::seconds(10)};
  // Whether a WebSocket upgrade with this Origin header value (empty when
  // absent) and Host is accepted. Unset: no Origin, or an Origin whose
  // host[:port] equals Host ignoring letter case.
  std::function<bool(std::string_view origin, std::string_view host)> check_origin;
  MultipartLimits multipart;
  // Safe limits that honest clients never reach.
  size_t max_body_size = 64u << 20;
  size_t max_message_size = 16u << 20;
  // Open operations per WebSocket connection. A subscription holds no
  // thread (its stream must tell when its events are at hand, see
  // ResponseStream::OnReady), only its stream and its queued messages.
  size_t max_subscriptions = 1000;
  // Messages waiting for a slow WebSocket client; past this the connection
  // is closed (1008) rather than grow without bound. An HTTP response larger
  // than this is answered 500 "response too large" instead.
  size_t max_queued_bytes = 64u << 20;
  // What all the handler's connections together may hold for clients that
  // have yet to take it (HTTP answers and WebSocket messages). A connection
  // holds its first kUncountedQueue bytes outside it, so that small
  // answers and events always go out; past its share a WebSocket client is
  // closed (1008) and an HTTP request is answered 503.
  size_t max_total_queued_bytes = 256u << 20;
  // What all the handler's WebSocket connections together may hold of
  // messages still arriving: each connection's first kUncountedMessage
  // bytes outside it, so that small messages are always read; past it the
  // connection whose message does not fit is closed (1008).
  size_t max_total_message_bytes = 256u << 20;
  // Operations (parsing the request, validation, execution, writing the
  // answer) run on this many threads of the handler's own, never on the
  // connections' I/O threads: what an operation costs depends on the values
  // it reads, and an I/O thread serves many connections (0: one per CPU the
  // process may use, at least 2).
  size_t operation_threads = 0;
  // Reports a failure that escapes an operation (unset: DefaultRecover).
  RecoverFunc recover;
  // Operations that cost at most this (graphql/cost.h; the page's cost under
  // 1,000) run in the cheap lane of the operation threads, which costlier
  // ones cannot fill: they take all the threads but one. The cost takes a
  // list to hold 10 entries, so a cheap operation over long lists may still
  // take milliseconds.
  uint64_t max_cheap_cost = 1'000;
  // What the operations a WebSocket connection has sent may hold while they
  // wait for an operation thread: their messages' bytes, and 1 KiB each.
  // Past it the connection's next message is read once some have started
  // (or, replaced or stopped, been dropped).
  size_t max_pending_bytes = 16u << 20;
};

// Requests and WebSocket messages larger than this are read and started in
// the costly lane: what parsing takes grows with their size.
inline constexpr size_t kCheapMessage = 64u << 10;

// The longest id of a WebSocket operation: it is copied for every event.
inline constexpr size_t kMaxOperationId = 1024;

// The bytes a connection may hold for its client outside the handler's
// total (Options::max_total_queued_bytes).
inline constexpr size_t kUncountedQueue = 1u << 20;

// The bytes of a message a WebSocket connection may hold while it arrives
// outside the handler's total (Options::max_total_message_bytes).
inline constexpr size_t kUncountedMessage = 64u << 10;

// What a queued WebSocket operation holds beside its message, as
// Options::max_pending_bytes counts it.
inline constexpr size_t kQueuedOperationBytes = 1024;

// WebSocket messages up to this size are parsed on the connection's I/O
// thread; larger ones on the operation threads.
inline constexpr size_t kParsedInPlace = 4096;

// Bytes held for clients across connections, within a limit.
class QueueBudget {
 public:
  explicit QueueBudget(size_t limit) : limit_(limit) {}
  // Takes `bytes`; false, taking nothing, when they do not fit.
  bool Take(size_t bytes);
  void Give(size_t bytes);

  // Bytes that many connections hold at once (a response written once for
  // many subscribers) are charged once: the first call for `payload` takes
  // its size, later ones share that charge, and it is given back when the
  // last handle to it is dropped. Null, taking nothing, when it does not fit.
  std::shared_ptr<const void> TakeShared(const std::shared_ptr<const std::string>& payload);

 private:
  struct Charge;
  const size_t limit_;
  std::atomic<size_t> held_{0};
  std::mutex mu_;  // of shared_
  std::unordered_map<const std::string*, std::weak_ptr<Charge>> shared_;
};

// Keep the io_contexts of the connections alive until the handler is
// destroyed: its operation threads hand their results to them.
class Handler {
 public:
  explicit Handler(Processor& processor, Options options = {});
  ~Handler();  // joins the operation threads

  // The largest request body to read for this handler.
  size_t body_limit() const;

  // Serves one request, the one way every server of the handler's requests
  // takes. A WebSocket upgrade takes over the connection until the socket
  // closes. Any other request is answered on the operation threads in the
  // connection's turn, passed to `finish`, and written within the budget of
  // what all connections hold for their clients (503 when it does not fit).
  // False when the connection must not be reused.
  asio::awaitable<bool> Serve(httpd::Stream& stream, httpd::Request& request,
                              httpd::Finish finish = {});

  // Answers a request that was not upgraded on the calling thread, for tests.
  httpd::HttpResponse Respond(const httpd::Request& request);

 private:
  struct Begun;
  // The answer to a request of the connection `stream`, in its turn on the
  // operation threads; none when the client went away before it began.
  asio::awaitable<std::optional<httpd::HttpResponse>> Answer(const httpd::Request& request,
                                                             httpd::Stream& stream);
  // Reads the request and starts its operation: the answer, or the operation
  // to run (Complete).
  std::variant<httpd::HttpResponse, Begun> Begin(const httpd::Request& request);
  httpd::HttpResponse Complete(const httpd::Request& request, Begun begun);

  Processor& processor_;
  Options options_;
  std::unique_ptr<OperationThreads> workers_;
  std::unique_ptr<QueueBudget> budget_;
  std::unique_ptr<QueueBudget> messages_;  // of WebSocket messages arriving
};

// Inside a catch block: reports the caught failure through recover (unset:
// DefaultRecover) and gives the error text a client sees.
std::string RecoverRequest(const RecoverFunc& recover);

// Whether `origin` may open a WebSocket by the default rule.
bool SameOrigin(std::string_view origin, std::string_view host);

// Runs one WebSocket session with both GraphQL subprotocols. Its operations
// run on `workers` in the connection's turn, or on the connection's thread
// when there are none; its queued messages beyond kUncountedQueue count
// against `budget` when given, and what a message still arriving holds
// beyond kUncountedMessage against `messages`.
asio::awaitable<void> ServeWebSocket(httpd::Stream& stream, httpd::Request request,
                                     Processor& processor, const Options& options,
                                     OperationThreads* workers = nullptr,
                                     QueueBudget* budget = nullptr,
                                     QueueBudget* messages = nullptr);

// The in-browser GraphQL editor page for `endpoint`; its subscriptions use the
// same path on the WebSocket scheme of the page's host.
std::string PlaygroundPage(std::string_view title, std::string_view endpoint);
// The page as the answer to `request` (any method), Content-Type
// "text/html; charset=UTF-8".
httpd::HttpResponse PlaygroundResponse(const httpd::Request& request, std::string_view title,
                                       std::string_view endpoint);

}  // namespace gqlserver::transport
