// The GraphQL HTTP handler on Boost.Beast, with its transports in the order
// in which they are tried: WebSocket ("graphql-transport-ws" and the older
// "graphql-ws"), OPTIONS (and HEAD), GET (queries only), POST with a JSON
// body, and POST with a GraphQL multipart body. A request that none of them
// takes is answered 400 "transport not supported". The handler is not tied
// to a route: a server hands it the requests of its GraphQL path.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "graphql/context.h"
#include "graphql/multipart.h"
#include "graphql/processor.h"
#include "graphql/transport/operations.h"

namespace graphql::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;

using Request = beast::http::request<beast::http::string_body>;
using HttpResponse = beast::http::response<beast::http::string_body>;
using Stream = beast::tcp_stream;
// A server's own last touch on an answer before it is written (its
// cross-origin headers, say).
using Finish = std::function<void(const Request&, HttpResponse&)>;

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
  asio::awaitable<bool> Serve(Stream& stream, Request& request, Finish finish = {});

  // Answers a request that was not upgraded on the calling thread, for tests.
  beast::http::response<beast::http::string_body> Respond(const Request& request);

 private:
  struct Begun;
  // The answer to a request of the connection `stream`, in its turn on the
  // operation threads; none when the client went away before it began.
  asio::awaitable<std::optional<HttpResponse>> Answer(const Request& request, Stream& stream);
  // Reads the request and starts its operation: the answer, or the operation
  // to run (Complete).
  std::variant<HttpResponse, Begun> Begin(const Request& request);
  HttpResponse Complete(const Request& request, Begun begun);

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
// run on `workers` in the connection's turn, or on the connection's strand
// when there are none; its queued messages beyond kUncountedQueue count
// against `budget` when given, and what a message still arriving holds
// beyond kUncountedMessage against `messages`.
asio::awaitable<void> ServeWebSocket(Stream& stream, Request request, Processor& processor,
                                     const Options& options, OperationThreads* workers = nullptr,
                                     QueueBudget* budget = nullptr,
                                     QueueBudget* messages = nullptr);

// Gives the memory that large answers and requests left free back to the
// system: the allocator keeps it for later otherwise, per thread.
void ReturnFreedMemory();

// The in-browser GraphQL editor page for `endpoint`; its subscriptions use the
// same path on the WebSocket scheme of the page's host.
std::string PlaygroundPage(std::string_view title, std::string_view endpoint);
// The page as the answer to `request` (any method), Content-Type
// "text/html; charset=UTF-8".
beast::http::response<beast::http::string_body> PlaygroundResponse(const Request& request,
                                                                   std::string_view title,
                                                                   std::string_view endpoint);

// What protects an HttpServer. A client may stall at any point, so what
// stalled clients can hold is bounded; a request's header, the silences in
// its body and the answer to a refused request have time limits, so that
// stalled or idle connections cannot keep the page and the app out of a
// full table.
struct ServerLimits {
  // With this many open connections, the one that has waited longest for a
  // request's header gives way to a new one; when none waits, the new one
  // is answered 503 and closed.
  size_t max_connections = 1024;
  // A request's header must have arrived whole this long after the server
  // began to wait for it (the connection opened, or the last answer was
  // written); else the connection is closed.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(5)};
  // A request's body may go this long without a byte arriving; else the
  // connection is closed. A slow body that keeps moving goes on.
  std::chrono::milliseconds body_silence{std::chrono::seconds(10)};
  // A refused request's answer is written, and what the client still sends
  // read and dropped, for at most this long before the connection closes.
  std::chrono::milliseconds refusal_timeout{std::chrono::seconds(1)};
  // Request bodies larger than 64 KiB count against this total while they
  // are read and served; one that does not fit is answered 503.
  size_t max_buffered_body_bytes = 256u << 20;
};

// A small HTTP/1.1 server: every request goes to `route`, which writes the
// response and tells whether the connection may be reused. A request whose
// header (or chunked trailer) exceeds 64 KiB is answered 431.
class HttpServer {
 public:
  using Route = std::function<asio::awaitable<bool>(Stream&, Request&)>;

  HttpServer(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, Route route,
             size_t body_limit, ServerLimits limits = {});
  // Connections are spread over `contexts` in turn; the first also accepts.
  // Each io_context must be run by one thread: a connection's handlers are
  // kept in order by that alone, with no strand.
  HttpServer(std::vector<asio::io_context*> contexts, const asio::ip::tcp::endpoint& endpoint,
             Route route, size_t body_limit, ServerLimits limits = {});
  ~HttpServer();
  unsigned short port() const;
  // Accepts until Close.
  void Start();
  // Closes the listener and every open connection. Keep the io_contexts
  // running until their work is done: WebSocket sessions then end their
  // subscriptions and join their threads.
  void Close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Why a request could not be read: the status and message it is answered
// with, or no status when it stopped short and the connection just ends.
struct ReadFailure {
  std::optional<beast::http::status> status;
  std::string message;
};

// Reads one request from `bytes` as an HttpServer connection reads it from
// its socket, with its parser, limits and refusals (for tests and fuzzing),
// the bytes arriving `piece` at a time (0: as many as the buffer takes).
std::expected<Request, ReadFailure> ReadRequest(std::string_view bytes, size_t body_limit,
                                                size_t piece = 0);

// Writes a plain response on `stream`.
asio::awaitable<bool> WriteHttpResponse(Stream& stream, const Request& request,
                                        beast::http::response<beast::http::string_body> response);

}  // namespace graphql::transport
