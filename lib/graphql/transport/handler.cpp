#include "graphql/transport/handler.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/clock.h"
#include "base/strings.h"
#include "graphql/context.h"
#include "graphql/response.h"

namespace graphql::transport {

namespace http = beast::http;
using HttpResponse = http::response<http::string_body>;

namespace {

// The media type of a Content-Type value, lower-cased, without parameters.
std::string MediaType(std::string_view value) {
  return base::Lower(base::TrimBlanks(value.substr(0, value.find(';'))));
}

constexpr char kJson[] = "application/json";
constexpr char kGraphQLResponse[] = "application/graphql-response+json";

// The response type for an Accept header: the first of the two GraphQL types
// that it lists (a wildcard counts as application/json), application/json
// when it lists neither.
std::string ResponseType(std::string_view accept) {
  while (!accept.empty()) {
    size_t comma = accept.find(',');
    std::string type = MediaType(accept.substr(0, comma));
    if (type == kGraphQLResponse) return kGraphQLResponse;
    if (type == kJson || type == "*/*" || type == "application/*") return kJson;
    if (comma == std::string_view::npos) break;
    accept.remove_prefix(comma + 1);
  }
  return kJson;
}

// The first value of each parameter of a query string.
std::map<std::string, std::string> QueryParams(std::string_view target) {
  std::map<std::string, std::string> out;
  size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    std::string key = base::QueryDecode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : base::QueryDecode(pair.substr(eq + 1));
    out.emplace(std::move(key), std::move(value));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

HttpResponse Reply(const Request& req, http::status status, std::string_view type,
                   std::string body) {
  HttpResponse res(status, req.version());
  res.set(http::field::content_type, type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

std::string TypeHeader(const std::string& type) { return type + "; charset=utf-8"; }

HttpResponse ErrorReply(const Request& req, http::status status, const std::string& type,
                        std::string message) {
  return Reply(req, status, TypeHeader(type), WriteResponse(ErrorResponse(std::move(message))));
}

// The most bytes of a request header, and of a chunked body's trailer.
constexpr size_t kHeaderLimit = 64 * 1024;

// Bodies up to this size are not counted against the shared budget of
// buffered request bytes, so that small requests are always read.
constexpr size_t kUncountedBody = 64 * 1024;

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

// Answers and ends a connection whose request was refused. The client may
// still be sending: a little of what follows is read and dropped first, so
// that closing does not reset the connection before the answer arrives. The
// caller bounds the time this takes (ServerLimits::refusal_timeout).
asio::awaitable<void> Refuse(Stream& stream, http::status status, std::string message) {
  HttpResponse res(status, 11);
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.keep_alive(false);
  res.body() = WriteResponse(ErrorResponse(std::move(message)));
  res.prepare_payload();
  beast::error_code ec;
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::vector<char> sink(16 * 1024);
  for (size_t drained = 0; drained < (256u << 10);) {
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

bool IsWebSocketUpgrade(const Request& req) { return beast::websocket::is_upgrade(req); }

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

// Under AddressSanitizer and ThreadSanitizer the heap is the sanitizer's, and
// glibc's own is set up only when first trimmed: two threads trimming at once
// raced in that set-up and crashed (a null arena, seen under ASan).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SANITIZER_HEAP 1
#endif
#endif

void ReturnFreedMemory() {
#if defined(__GLIBC__) && !defined(QV_SANITIZER_HEAP)
  malloc_trim(0);
#endif
}

namespace {

// glibc raises its mmap and trim thresholds after each large block it frees,
// up to 32 and 64 MiB: a thread's arena then keeps that much free at its top,
// which malloc_trim gives back only for the main arena. With one arena per
// thread, what large answers left behind grew with the count of CPUs. Fixed
// thresholds keep large blocks mapped on their own and arenas trimmed as they
// shrink.
void KeepFreedMemoryReturnable() {
#if defined(__GLIBC__) && !defined(QV_SANITIZER_HEAP)
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
  });
#endif
}

}  // namespace

bool QueueBudget::Take(size_t bytes) {
  size_t now = held_.load();
  do {
    if (bytes > limit_ || now > limit_ - bytes) return false;
  } while (!held_.compare_exchange_weak(now, now + bytes));
  return true;
}

void QueueBudget::Give(size_t bytes) { held_.fetch_sub(bytes); }

// Holds the payload, so that its address names it alone while it is charged.
struct QueueBudget::Charge {
  QueueBudget& budget;
  std::shared_ptr<const std::string> payload;
  ~Charge() {
    {
      std::lock_guard lock(budget.mu_);
      auto it = budget.shared_.find(payload.get());
      if (it != budget.shared_.end() && it->second.expired()) budget.shared_.erase(it);
    }
    budget.Give(payload->size());
  }
};

std::shared_ptr<const void> QueueBudget::TakeShared(
    const std::shared_ptr<const std::string>& payload) {
  std::lock_guard lock(mu_);
  std::weak_ptr<Charge>& entry = shared_[payload.get()];
  if (auto charge = entry.lock()) return charge;
  if (!Take(payload->size())) {
    if (entry.expired()) shared_.erase(payload.get());
    return nullptr;
  }
  auto charge = std::make_shared<Charge>(*this, payload);
  entry = charge;
  return charge;
}

std::string RecoverRequest(const RecoverFunc& recover) {
  return (recover ? recover : DefaultRecover)(Context{}, std::current_exception()).text();
}

bool SameOrigin(std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  return base::Lower(rest) == base::Lower(host);
}

Handler::Handler(Processor& processor, Options options)
    : processor_(processor), options_(std::move(options)) {
  KeepFreedMemoryReturnable();
  if (!options_.check_origin) options_.check_origin = SameOrigin;
  workers_ = std::make_unique<OperationThreads>(options_.operation_threads);
  budget_ = std::make_unique<QueueBudget>(options_.max_total_queued_bytes);
  messages_ = std::make_unique<QueueBudget>(options_.max_total_message_bytes);
}

Handler::~Handler() = default;

size_t Handler::body_limit() const {
  return std::max(options_.max_body_size, options_.multipart.max_upload_size);
}

// A request whose operation has started and not yet run.
struct Handler::Begun {
  std::string type;
  Started started;
};

HttpResponse Handler::Respond(const Request& req) {
  auto begun = Begin(req);
  if (auto* res = std::get_if<HttpResponse>(&begun)) return std::move(*res);
  return Complete(req, std::get<Begun>(std::move(begun)));
}

std::variant<HttpResponse, Handler::Begun> Handler::Begin(const Request& req) {
  const std::string type = ResponseType(req[http::field::accept]);
  if (req.method() == http::verb::options) {
    HttpResponse res(http::status::ok, req.version());
    res.set(http::field::allow, "OPTIONS, GET, POST");
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
  }
  if (req.method() == http::verb::head) {
    HttpResponse res(http::status::method_not_allowed, req.version());
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
  }

  RawParams params;
  StartOptions start;
  start.subscriptions = false;
  // A client that does not read holds its response: bounded while it is
  // written, as the messages waiting for a WebSocket client are.
  start.max_response_bytes = options_.max_queued_bytes;
  const std::string content = MediaType(req[http::field::content_type]);
  if (req.method() == http::verb::get) {
    start.queries_only = true;
    auto query = QueryParams(req.target());
    params.query = query["query"];
    params.operation_name = query["operationName"];
    for (auto [key, slot] :
         {std::pair{"variables", &params.variables}, std::pair{"extensions", &params.extensions}}) {
      auto it = query.find(key);
      if (it == query.end() || it->second.empty()) continue;
      auto value = RawValueFromJSON(it->second);
      if (!value || !(value->kind == RawValue::Kind::kObject || value->IsNull())) {
        return ErrorReply(req, http::status::bad_request, type,
                          std::string(key) + " could not be decoded");
      }
      *slot = std::move(*value);
    }
  } else if (req.method() == http::verb::post && content == kJson) {
    if (req.body().size() > options_.max_body_size) {
      return ErrorReply(req, http::status::payload_too_large, type, "request body too large");
    }
    auto body = RawValueFromJSON(req.body());
    if (!body) {
      if (body.error() == kJsonTooLarge) {
        return ErrorReply(req, http::status::payload_too_large, type,
                          "json request body too large to decode");
      }
      return ErrorReply(req, http::status::bad_request, type,
                        "json request body could not be decoded");
    }
    auto parsed = ParamsFromJson(std::move(*body));
    if (!parsed) return ErrorReply(req, http::status::bad_request, type, parsed.error().text());
    params = std::move(*parsed);
  } else if (req.method() == http::verb::post && content == "multipart/form-data") {
    auto parsed =
        ParseMultipartRequest(req[http::field::content_type], req.body(), options_.multipart);
    if (!parsed) {
      bool too_large = req.body().size() > options_.multipart.max_upload_size;
      return ErrorReply(req,
                        too_large ? http::status::payload_too_large : http::status::bad_request,
                        type, parsed.error().text());
    }
    params = std::move(*parsed);
  } else {
    return ErrorReply(req, http::status::bad_request, type, "transport not supported");
  }

  Begun begun{type, {}};
  try {
    begun.started = processor_.Start(std::move(params), start);
  } catch (...) {
    // A fault that escaped the executor: the request fails as a whole.
    return ErrorReply(req, http::status::unprocessable_entity, type,
                      RecoverRequest(options_.recover));
  }
  return begun;
}

HttpResponse Handler::Complete(const Request& req, Begun begun) {
  const std::string& type = begun.type;
  Started& started = begun.started;
  std::optional<Response> next;
  try {
    if (!started.failure) next = started.stream->Next({});
  } catch (...) {
    return ErrorReply(req, http::status::unprocessable_entity, type,
                      RecoverRequest(options_.recover));
  }
  Response response;
  http::status status = http::status::ok;
  if (started.failure) {
    response = std::move(*started.failure);
    switch (started.failure_kind) {
      case RequestFailure::kBadRequest:
        status = http::status::bad_request;
        break;
      case RequestFailure::kNotAllowed:
        status = http::status::method_not_allowed;
        break;
      case RequestFailure::kInvalid:
      case RequestFailure::kNone:
        if (type == kGraphQLResponse) status = http::status::bad_request;
        break;
    }
  } else {
    if (next) {
      response = std::move(*next);
    } else {
      response.data = "null";
    }
  }
  // An executor that stops at the limit says so; the answer of one that
  // does not is refused the same once it is written.
  std::string body;
  if (!response.too_large) body = graphql::WriteResponse(response);
  if (response.too_large || body.size() > options_.max_queued_bytes) {
    body = {};
    response = {};
    next.reset();
    started = {};
    ReturnFreedMemory();
    return ErrorReply(req, http::status::internal_server_error, type, "response too large");
  }
  HttpResponse res = Reply(req, status, TypeHeader(type), std::move(body));
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "POST");
  return res;
}

asio::awaitable<bool> Handler::Serve(Stream& stream, Request& req, Finish finish) {
  if (IsWebSocketUpgrade(req)) {
    if (!options_.check_origin(req[http::field::origin], req[http::field::host])) {
      HttpResponse res = Reply(req, http::status::forbidden, "text/plain; charset=utf-8",
                               "request origin not allowed\n");
      res.keep_alive(false);
      co_await WriteHttpResponse(stream, req, std::move(res));
      co_return false;
    }
    co_await ServeWebSocket(stream, std::move(req), processor_, options_, workers_.get(),
                            budget_.get(), messages_.get());
    co_return false;
  }
  std::optional<HttpResponse> answer = co_await Answer(req, stream);
  if (!answer) co_return false;  // nobody to answer
  HttpResponse& res = *answer;
  if (finish) finish(req, res);
  bool large = res.body().size() > kUncountedBody;
  // A large answer is held until the client has taken it: within the
  // budget of all that clients hold.
  size_t counted = res.body().size() > kUncountedQueue ? res.body().size() : 0;
  if (counted > 0 && !budget_->Take(counted)) {
    res = ErrorReply(req, http::status::service_unavailable, ResponseType(req[http::field::accept]),
                     "too many bytes waiting for clients; try again later");
    if (finish) finish(req, res);
    counted = 0;
  }
  bool keep = co_await WriteHttpResponse(stream, req, std::move(res));
  if (counted > 0) budget_->Give(counted);
  if (large) ReturnFreedMemory();
  co_return keep;
}

namespace {

// Whether the client has closed its connection (or its side of it) while its
// request waited: its answer would be written to nobody. Asked on the
// operation thread as the job starts; the connection's coroutine holds the
// socket open meanwhile.
bool ClientGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

asio::awaitable<std::optional<HttpResponse>> Handler::Answer(const Request& req, Stream& stream) {
  // The answer is made and the operation's state freed on the operation
  // thread; only the bytes to send come back. An operation that costs much
  // is run in the costly lane, once started in the cheap one.
  using Lane = OperationThreads::Lane;
  const int fd = stream.socket().native_handle();
  using First = std::optional<std::variant<HttpResponse, Begun>>;
  First first = co_await RunOperation<First>(
      *workers_, &stream,
      [&]() -> First {
        if (ClientGone(fd)) return std::nullopt;
        auto begun = Begin(req);
        if (auto* b = std::get_if<Begun>(&begun); b && b->started.cost <= options_.max_cheap_cost) {
          return Complete(req, std::move(*b));
        }
        return begun;
      },
      req.body().size() > kCheapMessage ? Lane::kCostly : Lane::kCheap);
  if (!first) co_return std::nullopt;
  if (auto* res = std::get_if<HttpResponse>(&*first)) co_return std::move(*res);
  // A local that the job refers to (the coroutine awaits it): built with
  // GCC 12, an init-capture of the lambda in this co_await expression
  // crashed in its destructor.
  Begun begun = std::get<Begun>(std::move(*first));
  first.reset();
  co_return co_await RunOperation<std::optional<HttpResponse>>(
      *workers_, &stream,
      [&]() -> std::optional<HttpResponse> {
        if (ClientGone(fd)) {
          // Freed here, not on the I/O thread.
          begun = {};
          return std::nullopt;
        }
        return Complete(req, std::move(begun));
      },
      Lane::kCostly);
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
        if (ec == asio::error::no_descriptors && spare >= 0) {
          ::close(spare);
          spare = -1;
          shedding = true;
          continue;
        }
        // Out of descriptors or memory: wait before trying again, instead of
        // spinning on the same failure.
        backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)),
                           std::chrono::milliseconds(500));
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
    if (large) ReturnFreedMemory();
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

}  // namespace graphql::transport
