// A small HTTP/1.1 server on Boost.Beast: the accept loop, the connection
// table, the request reader and the response writer, with the limits that
// protect them (ServerLimits and the constants below, all enforced here).
// What a request means is the route's business: the server knows nothing of
// the protocols served over it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httpd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;
using Stream = beast::tcp_stream;
// A server's own last touch on an answer before it is written (its
// cross-origin headers, say).
using Finish = std::function<void(const Request&, HttpResponse&)>;

// The most bytes of a request header (from the request line to the empty
// line that ends it), and of a chunked body's trailer; past it the request
// is answered 431.
inline constexpr size_t kHeaderLimit = 64 * 1024;

// Request bodies up to this size are not counted against
// ServerLimits::max_buffered_body_bytes, so that small requests are always
// read; a connection that served a larger one gives the heap's free memory
// back when it closes.
inline constexpr size_t kUncountedBody = 64 * 1024;

// The longest pause of the accept loop after a failure to accept (out of
// descriptors or memory), doubled from 5 ms at each failure in a row.
inline constexpr std::chrono::milliseconds kMaxAcceptBackoff{500};

// What a refused request's client still sends is read and dropped up to
// this much (within ServerLimits::refusal_timeout) before the connection
// closes, so that the close does not reset it before the answer arrives.
inline constexpr size_t kMaxRefusalDrain = 256u << 10;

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
  // Request bodies larger than kUncountedBody count against this total
  // while they are read and served; one that does not fit is answered 503.
  size_t max_buffered_body_bytes = 256u << 20;
};

// Every request goes to `route`, which writes the response and tells whether
// the connection may be reused. A request whose header (or chunked trailer)
// exceeds kHeaderLimit is answered 431, one whose body exceeds `body_limit`
// 413.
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
  // running until their work is done: a route that took over its connection
  // (a WebSocket session) then ends what it runs.
  void Close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Why a request could not be read: the status and message it is answered
// with, or no status when it stopped short and the connection just ends.
struct ReadFailure {
  std::optional<http::status> status;
  std::string message;
};

// Reads one request from `bytes` as an HttpServer connection reads it from
// its socket, with its parser, limits and refusals (for tests and fuzzing),
// the bytes arriving `piece` at a time (0: as many as the buffer takes).
std::expected<Request, ReadFailure> ReadRequest(std::string_view bytes, size_t body_limit,
                                                size_t piece = 0);

// Writes a plain response on `stream`; false when the connection must not be
// reused (the response says so, or the write failed).
asio::awaitable<bool> WriteHttpResponse(Stream& stream, const Request& request,
                                        HttpResponse response);

}  // namespace httpd
