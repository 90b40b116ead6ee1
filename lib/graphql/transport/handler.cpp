#include "graphql/transport/handler.h"

#include <poll.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <map>
#include <mutex>

#include "base/heap.h"
#include "base/strings.h"
#include "graphql/context.h"
#include "graphql/response.h"

namespace gqlserver::transport {

namespace http = beast::http;
using httpd::HttpResponse;
using httpd::Request;
using httpd::Stream;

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

bool IsWebSocketUpgrade(const Request& req) { return beast::websocket::is_upgrade(req); }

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
  base::KeepFreedMemoryReturnable();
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
  if (!response.too_large) body = gqlserver::WriteResponse(response);
  if (response.too_large || body.size() > options_.max_queued_bytes) {
    body = {};
    response = {};
    next.reset();
    started = {};
    base::ReturnFreedMemory();
    return ErrorReply(req, http::status::internal_server_error, type, "response too large");
  }
  HttpResponse res = Reply(req, status, TypeHeader(type), std::move(body));
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "POST");
  return res;
}

asio::awaitable<bool> Handler::Serve(Stream& stream, Request& req, httpd::Finish finish) {
  if (IsWebSocketUpgrade(req)) {
    if (!options_.check_origin(req[http::field::origin], req[http::field::host])) {
      HttpResponse res = Reply(req, http::status::forbidden, "text/plain; charset=utf-8",
                               "request origin not allowed\n");
      res.keep_alive(false);
      co_await httpd::WriteHttpResponse(stream, req, std::move(res));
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
  bool large = res.body().size() > httpd::kUncountedBody;
  // A large answer is held until the client has taken it: within the
  // budget of all that clients hold.
  size_t counted = res.body().size() > kUncountedQueue ? res.body().size() : 0;
  if (counted > 0 && !budget_->Take(counted)) {
    res = ErrorReply(req, http::status::service_unavailable, ResponseType(req[http::field::accept]),
                     "too many bytes waiting for clients; try again later");
    if (finish) finish(req, res);
    counted = 0;
  }
  bool keep = co_await httpd::WriteHttpResponse(stream, req, std::move(res));
  if (counted > 0) budget_->Give(counted);
  if (large) base::ReturnFreedMemory();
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

}  // namespace gqlserver::transport
