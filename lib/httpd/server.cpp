#include "httpd/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "base/heap.h"

namespace httpd {

namespace {

// The answer to a request that could not be read, or nothing when the
// connection just ended.
std::optional<std::pair<http::status, std::string>> Refusal(const beast::error_code& ec) {
  if (ec == http::error::body_limit) {
    return std::pair{http::status::payload_too_large, "request body too large"};
  }
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return std::pair{http::status::request_header_fields_too_large,
                     "request header fields too large"};
  }
  if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return std::pair{http::status::bad_request, "malformed HTTP request"};
  }
  return std::nullopt;
}

// The JSON error answer of a refusal: {"errors":[{"message":...}]}, as a
// GraphQL client reads it. Every message is one of the server's own fixed
// texts, with nothing to escape.
std::string RefusalBody(std::string_view message) {
  std::string body = R"({"errors":[{"message":")";
  body.append(message);
  body.append(R"("}]})");
  return body;
}

// Answers and ends a connection whose request was refused. The client may
// still be sending: a little of what follows is read and dropped first, so
// that closing does not reset the connection before the answer arrives. The
// caller bounds the time this takes (ServerLimits::refusal_timeout).
asio::awaitable<void> Refuse(Stream& stream, http::status status, std::string message) {
  HttpResponse res(status, 11);
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.keep_alive(false);
  res.body() = RefusalBody(message);
  res.prepare_payload();
  beast::error_code ec;
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::vector<char> sink(16 * 1024);
  for (size_t drained = 0; drained < kMaxRefusalDrain;) {
    size_t n = co_await stream.async_read_some(asio::buffer(sink),
                                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    drained += n;
  }
}

// Reads one request from the bytes a connection receives, with the limits of
// a connection: a header, and a trailer after the last chunk, must fit in the
// buffer of kHeaderLimit bytes, while body bytes only pass through it. A body
// may hold a share of the request bytes that all connections buffer: `hold`
// (bool(size_t bytes)) says whether the body may hold `bytes` in all.
// HttpServer's connections and ReadRequest read through it alike.
template <typename Hold>
class RequestReader {
 public:
  enum class Step { kMore, kDone, kBusy, kFailed };

  RequestReader(size_t body_limit, Hold hold) : hold_(std::move(hold)) {
    parser_.body_limit(body_limit);
    parser_.header_limit(kHeaderLimit);
  }

  // Takes what `buffer` holds.
  Step Take(beast::flat_buffer& buffer) {
    while (buffer.size() > 0) {
      size_t used = parser_.put(buffer.data(), ec_);
      buffer.consume(used);
      if (ec_ == http::error::need_more) {
        ec_ = {};
      } else if (ec_) {
        return Step::kFailed;
      }
      // The parser takes the request line apart from the fields, so the
      // buffer alone would let a header run past the limit by that line.
      if (!header_) header_bytes_ += used;
      if (!header_ && header_bytes_ > kHeaderLimit) {
        ec_ = http::error::header_limit;
        return Step::kFailed;
      }
      if (!header_ && parser_.is_header_done()) {
        header_ = true;
        parser_.eager(true);
        // RFC 9112 section 3.2: a request with more than one Host is refused.
        if (parser_.get().count(http::field::host) > 1) {
          ec_ = http::error::bad_field;
          return Step::kFailed;
        }
        // A body that stalls holds what it has read: larger bodies count
        // against the bytes that all connections may hold.
        if (parser_.content_length() && !hold_(*parser_.content_length())) return Step::kBusy;
      } else if (header_ && !hold_(parser_.get().body().size())) {
        return Step::kBusy;
      }
      if (parser_.is_done()) return Step::kDone;
      if (used == 0) break;
    }
    return Step::kMore;
  }

  // How much to read into `buffer` next; zero (and the request failed) when
  // a header or trailer fills it.
  size_t Room(const beast::flat_buffer& buffer) {
    size_t room = std::min(std::max<size_t>(512, buffer.capacity() - buffer.size()),
                           buffer.max_size() - buffer.size());
    if (room == 0) ec_ = http::error::buffer_overflow;
    return std::min<size_t>(room, 64 * 1024);
  }

  // The peer ended its side.
  Step End() {
    if (!parser_.got_some()) {
      ec_ = http::error::end_of_stream;
      return Step::kFailed;
    }
    parser_.put_eof(ec_);
    if (!ec_ && !parser_.is_done()) ec_ = http::error::partial_message;
    return ec_ ? Step::kFailed : Step::kDone;
  }

  // Whether the request's header has been read whole.
  bool header_done() const { return header_; }
  // Why the request could not be read (after kFailed).
  const beast::error_code& error() const { return ec_; }
  Request Release() { return parser_.release(); }

 private:
  http::request_parser<http::string_body> parser_;
  Hold hold_;
  beast::error_code ec_;
  bool header_ = false;
  size_t header_bytes_ = 0;  // of the request line and fields
};

}  // namespace

std::expected<Request, ReadFailure> ReadRequest(std::string_view bytes, size_t body_limit,
                                                size_t piece) {
  beast::flat_buffer buffer(kHeaderLimit);
  RequestReader reader(body_limit, [](size_t) { return true; });
  using Step = decltype(reader)::Step;
  Step step = Step::kMore;
  while (step == Step::kMore) {
    size_t room = reader.Room(buffer);
    if (room == 0) {
      step = Step::kFailed;
      break;
    }
    if (bytes.empty()) {
      step = reader.End();
      break;
    }
    size_t n = std::min(room, bytes.size());
    if (piece > 0) n = std::min(n, piece);
    auto into = buffer.prepare(n);
    std::memcpy(into.data(), bytes.data(), n);
    buffer.commit(n);
    bytes.remove_prefix(n);
    step = reader.Take(buffer);
  }
  if (step == Step::kDone) return reader.Release();
  ReadFailure failure;
  if (auto refusal = Refusal(reader.error())) {
    failure.status = refusal->first;
    failure.message = std::move(refusal->second);
  }
  return std::unexpected(std::move(failure));
}
namespace {

// Bodies up to this size are copied behind the header, so that the answer
// goes out as one buffer; larger ones are sent from where they are.
constexpr size_t kCopiedBody = 16 * 1024;

// The status line and fields of a response, as the serializer writes them.
void AppendHeader(std::string& out, const HttpResponse& res) {
  unsigned version = res.version();
  out.append("HTTP/");
  out.push_back(static_cast<char>('0' + version / 10));
  out.push_back('.');
  out.push_back(static_cast<char>('0' + version % 10));
  out.push_back(' ');
  out.append(std::to_string(res.result_int()));
  out.push_back(' ');
  out.append(res.reason());
  out.append("\r\n");
  for (const auto& field : res) {
    out.append(field.name_string());
    out.append(": ");
    out.append(field.value());
    out.append("\r\n");
  }
  out.append("\r\n");
}

}  // namespace

asio::awaitable<bool> WriteHttpResponse(Stream& stream, const Request& req, HttpResponse res) {
  bool keep = res.keep_alive();
  beast::error_code ec;
  if (res.chunked()) {
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    co_return keep && !ec;
  }
  // One write (one system call while the socket takes it) for header and
  // body, without the serializer's buffer sequences.
  const std::string& body = res.body();
  std::string head;
  head.reserve(256 + (body.size() <= kCopiedBody ? body.size() : 0));
  AppendHeader(head, res);
  if (body.size() <= kCopiedBody) {
    head.append(body);
    co_await asio::async_write(stream.socket(), asio::buffer(head),
                               asio::redirect_error(asio::use_awaitable, ec));
  } else {
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
    co_await asio::async_write(stream.socket(), buffers,
                               asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return keep && !ec;
}

// --- HttpServer ---

constexpr char kTooManyConnections[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
    "Connection: close\r\nContent-Length: 52\r\n\r\n"
    R"({"errors":[{"message":"too many open connections"}]})";

struct HttpServer::State : std::enable_shared_from_this<State> {
  State(std::vector<asio::io_context*> ios, const asio::ip::tcp::endpoint& endpoint, Route r,
        size_t limit, ServerLimits limits)
      : ios(std::move(ios)),
        acceptor(asio::make_strand(*this->ios.front()), endpoint),
        route(std::move(r)),
        body_limit(limit),
        limits(limits) {
    spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~State() {
    if (spare >= 0) ::close(spare);
  }

  std::vector<asio::io_context*> ios;
  size_t next_io = 0;

  asio::ip::tcp::acceptor acceptor;
  Route route;
  size_t body_limit;
  const ServerLimits limits;
  // A descriptor kept free for the moment the process has none left: closed,
  // it lets the waiting connection be accepted and closed at once instead of
  // waiting in the backlog while the accept loop fails.
  int spare = -1;
  bool shedding = false;            // the spare was closed for the connection accepted next
  std::atomic<size_t> buffered{0};  // bytes of counted request bodies held
  std::mutex mu;
  bool closed = false;
  class ReadWatch;
  // Each open connection, with what tells whether it waits for a header.
  std::map<std::shared_ptr<Stream>, std::shared_ptr<ReadWatch>> connections;
  // Of those, the ones chosen to give way to a new connection that have not
  // ended yet: the table holds at most max_connections others.
  size_t giving_way = 0;

  // A connection's share of the buffered request bytes, given back when
  // its request is done.
  class BodyShare {
   public:
    explicit BodyShare(State& state) : state_(state) {}
    ~BodyShare() { Release(); }
    // Holds `bytes` in all; false when the budget cannot give them.
    bool Hold(size_t bytes) {
      if (bytes <= kUncountedBody || bytes <= held_) return true;
      size_t more = bytes - held_;
      size_t now = state_.buffered.load();
      do {
        if (now + more > state_.limits.max_buffered_body_bytes) return false;
      } while (!state_.buffered.compare_exchange_weak(now, now + more));
      held_ = bytes;
      return true;
    }
    void Release() {
      state_.buffered.fetch_sub(held_);
      held_ = 0;
    }

   private:
    State& state_;
    size_t held_ = 0;
  };

  asio::awaitable<void> Accept() {
    auto self = shared_from_this();
    asio::steady_timer pause(acceptor.get_executor());
    auto backoff = std::chrono::milliseconds(0);
    for (;;) {
      beast::error_code ec;
      asio::io_context& io = *ios[next_io++ % ios.size()];
      auto socket =
          co_await acceptor.async_accept(io, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!acceptor.is_open()) co_return;
        {
          std::lock_guard lock(mu);
          if (closed) co_return;
        }
        if (ec == asio::error::no_descriptors && spare >= 0) {
          ::close(spare);
          spare = -1;
          shedding = true;
          continue;
        }
        // Out of descriptors or memory: wait before trying again, instead of
        // spinning on the same failure.
        backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)), kMaxAcceptBackoff);
        pause.expires_after(backoff);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!acceptor.is_open()) co_return;
        continue;
      }
      backoff = std::chrono::milliseconds(0);
      beast::error_code ignored;
      if (shedding) {
        // Taken with the spare descriptor: the process has none to serve it.
        shedding = false;
        socket.close(ignored);
        spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        continue;
      }
      if (spare < 0) spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      bool full;
      {
        std::lock_guard lock(mu);
        if (closed) co_return;
        full = connections.size() - giving_way >= limits.max_connections;
        if (full) full = !GiveWay();
      }
      if (full) {
        // A fresh socket's send buffer takes the short answer at once.
        socket.non_blocking(true, ignored);
        asio::write(socket, asio::buffer(std::string_view(kTooManyConnections)), ignored);
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        continue;
      }
      auto stream = std::make_shared<Stream>(std::move(socket));
      auto watch = std::make_shared<ReadWatch>(stream, limits);
      {
        std::lock_guard lock(mu);
        connections.emplace(stream, watch);
      }
      asio::co_spawn(stream->get_executor(), Connection(stream, std::move(watch)), asio::detached);
    }
  }

  // Closes a connection whose request stalls: its header does not arrive
  // within ServerLimits::header_timeout, its body goes silent for
  // ServerLimits::body_silence, or the answer to a refused request (and the
  // drain after it) takes longer than ServerLimits::refusal_timeout. One
  // timer a connection, armed when a wait begins and none is pending: a read
  // that ends in time costs a clock read, not a timer of its own; a timer
  // that fires early is armed again for the deadline of the moment. Runs on
  // the connection's io_context thread, as the connection does.
  // When the table is full, the connection that has waited longest for a
  // header (idle between requests, or stalled in one) gives way to the new
  // one.
  class ReadWatch : public std::enable_shared_from_this<ReadWatch> {
   public:
    // The timer clock, which a test moves (base::SetTimerClock).
    using Clock = base::TimerClock;
    using Timer = asio::basic_waitable_timer<Clock, base::TimerWaitTraits>;
    ReadWatch(std::shared_ptr<Stream> stream, const ServerLimits& limits)
        : stream_(std::move(stream)), timer_(stream_->get_executor()), limits_(limits) {}

    // A wait for a request's header begins.
    void Begin() {
      since_ = Clock::now();
      wait_ = Wait::kHeader;
      waiting_since_.store(since_.time_since_epoch().count(), std::memory_order_relaxed);
      Watch();
    }
    // The header is whole: the body's bytes arrive.
    void Body() {
      if (wait_ == Wait::kBody) return;
      wait_ = Wait::kBody;
      since_ = Clock::now();
      waiting_since_.store(0, std::memory_order_relaxed);
      Watch();
    }
    // Bytes of the body arrived: its silence starts again.
    void Moved() {
      if (wait_ == Wait::kBody) since_ = Clock::now();
    }
    // A refused request's answer and drain begin.
    void Refusal() {
      wait_ = Wait::kRefusal;
      since_ = Clock::now();
      waiting_since_.store(0, std::memory_order_relaxed);
      Watch();
    }
    // The request is being served: nothing is waited for.
    void Done() {
      wait_ = Wait::kNone;
      waiting_since_.store(0, std::memory_order_relaxed);
    }
    void End() {
      ended_ = true;
      timer_.cancel();
    }
    // Since when the connection waits for a header, on the clock's count;
    // 0: it does not. Read from the accepting thread.
    Clock::rep waiting_since() const { return waiting_since_.load(std::memory_order_relaxed); }
    // On the connection's thread: ends the connection if it still waits for
    // a header; false when it does not (a request came in meanwhile).
    bool Drop() {
      if (ended_ || wait_ != Wait::kHeader) return false;
      beast::error_code ignored;
      stream_->socket().cancel(ignored);
      return true;
    }
    asio::any_io_executor executor() const { return stream_->get_executor(); }

    bool giving_way = false;  // chosen to give way; under State::mu

   private:
    enum class Wait { kNone, kHeader, kBody, kRefusal };

    Clock::time_point Deadline() const {
      switch (wait_) {
        case Wait::kHeader:
          return since_ + limits_.header_timeout;
        case Wait::kBody:
          return since_ + limits_.body_silence;
        case Wait::kRefusal:
          return since_ + limits_.refusal_timeout;
        case Wait::kNone:
          break;
      }
      return Clock::time_point::max();
    }
    // Makes sure the timer fires by the deadline of the wait that began.
    void Watch() {
      Clock::time_point at = Deadline();
      if (armed_ && armed_at_ <= at) return;
      Arm(at);
    }
    void Arm(Clock::time_point at) {
      // Setting the expiry cancels a pending wait, whose handler then sees
      // operation_aborted and leaves the new one be.
      armed_ = true;
      armed_at_ = at;
      timer_.expires_at(at);
      timer_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
        if (ec != asio::error::operation_aborted) self->Fired();
      });
    }
    void Fired() {
      armed_ = false;
      if (ended_ || wait_ == Wait::kNone) return;
      Clock::time_point at = Deadline();
      if (Clock::now() < at) return Arm(at);
      // The read waiting for the request (or the refusal's write or drain)
      // ends with an error: the connection closes without an answer, as
      // when its client goes.
      beast::error_code ignored;
      stream_->socket().cancel(ignored);
    }

    std::shared_ptr<Stream> stream_;
    Timer timer_;
    const ServerLimits limits_;
    Wait wait_ = Wait::kNone;
    Clock::time_point since_;  // the wait's start, or a body's last bytes
    std::atomic<Clock::rep> waiting_since_{0};
    bool armed_ = false;
    Clock::time_point armed_at_;
    bool ended_ = false;
  };

  // Under mu, with the table full: has the connection that has waited
  // longest for a header give way; false when none waits.
  bool GiveWay() {
    std::shared_ptr<ReadWatch> oldest;
    for (const auto& [stream, watch] : connections) {
      ReadWatch::Clock::rep since = watch->waiting_since();
      if (since == 0 || watch->giving_way) continue;
      if (!oldest || since < oldest->waiting_since()) oldest = watch;
    }
    if (!oldest) return false;
    oldest->giving_way = true;
    ++giving_way;
    asio::post(oldest->executor(), [self = shared_from_this(), oldest] {
      if (oldest->Drop()) return;
      std::lock_guard lock(self->mu);
      if (oldest->giving_way) {
        oldest->giving_way = false;
        --self->giving_way;
      }
    });
    return true;
  }

  asio::awaitable<void> Connection(std::shared_ptr<Stream> stream,
                                   std::shared_ptr<ReadWatch> watch) {
    auto self = shared_from_this();
    // A header, and a trailer after the last chunk, must fit in the buffer;
    // body bytes only pass through it.
    beast::flat_buffer buffer(kHeaderLimit);
    bool large = false;
    for (;;) {
      watch->Begin();
      BodyShare share(*this);
      RequestReader reader(body_limit, [&share](size_t bytes) { return share.Hold(bytes); });
      using Step = decltype(reader)::Step;
      // What http::async_read does, on the socket itself: the parser takes
      // what the buffer holds, and the socket is read when it needs more.
      Step step = reader.Take(buffer);
      while (step == Step::kMore) {
        if (reader.header_done()) watch->Body();
        size_t room = reader.Room(buffer);
        if (room == 0) {
          step = Step::kFailed;
          break;
        }
        beast::error_code ec;
        size_t n = co_await stream->socket().async_read_some(
            buffer.prepare(room), asio::redirect_error(asio::use_awaitable, ec));
        buffer.commit(n);
        if (n > 0) watch->Moved();
        if (ec == asio::error::eof) {
          step = reader.End();
        } else if (ec) {
          step = Step::kFailed;  // the connection broke off: nothing to answer
        } else {
          step = reader.Take(buffer);
        }
      }
      if (step == Step::kBusy) {
        watch->Refusal();
        co_await Refuse(*stream, http::status::service_unavailable,
                        "too many request bytes waiting to be read; try again later");
        break;
      }
      if (step == Step::kFailed) {
        if (auto refusal = Refusal(reader.error())) {
          watch->Refusal();
          co_await Refuse(*stream, refusal->first, refusal->second);
        }
        break;
      }
      watch->Done();
      Request req = reader.Release();
      large = large || req.body().size() > kUncountedBody;
      bool keep = false;
      try {
        keep = co_await route(*stream, req);
      } catch (const std::exception&) {
        keep = false;
      }
      if (!keep) break;
    }
    watch->End();
    beast::error_code ignored;
    stream->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream->socket().close(ignored);
    {
      std::lock_guard lock(mu);
      if (watch->giving_way) --giving_way;
      watch->giving_way = false;
      connections.erase(stream);
    }
    if (large) base::ReturnFreedMemory();
  }
};

HttpServer::HttpServer(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, Route route,
                       size_t body_limit, ServerLimits limits)
    : HttpServer(std::vector<asio::io_context*>{&io}, endpoint, std::move(route), body_limit,
                 limits) {}

HttpServer::HttpServer(std::vector<asio::io_context*> contexts,
                       const asio::ip::tcp::endpoint& endpoint, Route route, size_t body_limit,
                       ServerLimits limits)
    : state_(std::make_shared<State>(std::move(contexts), endpoint, std::move(route), body_limit,
                                     limits)) {}

HttpServer::~HttpServer() { Close(); }

unsigned short HttpServer::port() const { return state_->acceptor.local_endpoint().port(); }

void HttpServer::Start() {
  asio::co_spawn(state_->acceptor.get_executor(), state_->Accept(), asio::detached);
}

void HttpServer::Close() {
  std::vector<std::shared_ptr<Stream>> open;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
    for (const auto& entry : state_->connections) open.push_back(entry.first);
  }
  auto state = state_;
  // The listener stops taking connections now, not when its close gets its
  // turn on the accepting thread (which may be busy, or stopped right after
  // this returns): the kernel would go on completing handshakes that nobody
  // serves. Shutting a listening socket down makes it refuse new ones and
  // fails the accept that waits, from any thread.
  ::shutdown(state->acceptor.native_handle(), SHUT_RDWR);
  asio::post(state->acceptor.get_executor(), [state] {
    beast::error_code ignored;
    state->acceptor.close(ignored);
  });
  for (const auto& stream : open) {
    asio::post(stream->get_executor(), [stream] {
      beast::error_code ignored;
      stream->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      stream->socket().close(ignored);
    });
  }
}

}  // namespace httpd
