#include "internal/server/server.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <thread>

#include "base/cpus.h"
#include "base/format.h"
#include "base/strings.h"
#include "graphql/server.h"
#include "graphql/transport/handler.h"
#include "internal/graphql/executor.h"
#include "internal/graphql/resolver/resolver.h"
#include "slog/slog.h"

namespace quorvel::server {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace transport = gqlserver::transport;
using httpd::HttpResponse;
using httpd::Request;
using httpd::ServeMux;
using httpd::Stream;

namespace {

constexpr char kPlaygroundTitle[] = "GraphQL playground";

bool IsLoopbackHostPort(std::string_view host_port, std::string_view port) {
  std::string hp = base::Lower(host_port);
  for (const char* host : {"localhost", "127.0.0.1", "[::1]"}) {
    if (hp == std::string(host) + ":" + std::string(port)) return true;
  }
  return false;
}

// The GraphQL handler with its options, and the executable schema it runs.
struct GraphQLHandler {
  std::shared_ptr<gqlserver::ExecutableSchema> schema;
  std::unique_ptr<gqlserver::Server> server;
  std::unique_ptr<transport::Handler> handler;
};

std::shared_ptr<GraphQLHandler> setServerSettings(
    std::shared_ptr<gqlserver::ExecutableSchema> schema) {
  auto h = std::make_shared<GraphQLHandler>();
  h->schema = std::move(schema);
  gqlserver::ServerOptions options;
  options.query_cache_size = kQueryCacheEntries;
  options.introspection = true;
  options.persisted_queries = true;
  options.persisted_query_cache_size = kPersistedQueryEntries;
  // A failure's report takes the log's queue, so that a standard error that
  // does not read never holds an operation thread.
  options.recover = gqlserver::RecoverTo(
      [](std::string report) { slog::Default().WriteText(std::move(report)); });
  h->server = std::make_unique<gqlserver::Server>(*h->schema, options);
  transport::Options t;
  t.recover = options.recover;
  t.operation_threads = kOperationThreads;
  t.keep_alive = kKeepAlive;
  t.multipart.max_upload_size = kMaxMultipartRequest;
  t.multipart.max_memory = kMaxUploadMemory;
  h->handler = std::make_unique<transport::Handler>(*h->server, t);
  return h;
}

void addGraphQLHandlers(ServeMux& mux, const std::string& port,
                        appdevsession::AppSessionRepository& sessions,
                        appdevsession::AppSessionService service, const std::string& api_path,
                        const std::string& playground_path) {
  auto resolver = std::make_shared<quorvel::graphql::resolver::Resolver>(sessions, service);
  gqlserver::RetainFreedMemory();
  auto schema =
      quorvel::graphql::NewExecutableSchema(quorvel::graphql::SchemaConfig{nullptr, resolver, {}});
  std::shared_ptr<GraphQLHandler> gql = setServerSettings(std::move(schema));
  mux.Handle(playground_path, [api_path](const Request& req) {
    return transport::PlaygroundResponse(req, kPlaygroundTitle, api_path);
  });
  // Every request of the API takes the handler's one way, with its budget.
  mux.HandleStream(
      api_path,
      [gql, port](Stream& stream, Request& req,
                  const httpd::Finish& finish) -> asio::awaitable<bool> {
        // A form that another site posts needs no preflight, so
        // the cross-origin layer alone would let it run. The
        // transport checks an upgrade's Origin against its Host.
        bool has_origin = req.find(http::field::origin) != req.end();
        if (!boost::beast::websocket::is_upgrade(req) && req.method() != http::verb::get &&
            has_origin && !AllowedOrigin(req[http::field::origin], port)) {
          HttpResponse res =
              httpd::TextResponse(req, http::status::forbidden, "request origin not allowed\n");
          finish(req, res);
          co_return co_await httpd::WriteHttpResponse(stream, req, std::move(res));
        }
        co_return co_await gql->handler->Serve(stream, req, finish);
      });
  slog::Info(base::Format("Query GraphQL API at http://localhost:%s%s", port, api_path));
  slog::Info(base::Format("Connect to http://localhost:%s%s for GraphQL playground", port,
                          playground_path));
}

bool MethodAllowed(std::string_view method) {
  return method == "GET" || method == "POST" || method == "HEAD";
}

void AddVary(HttpResponse& res, std::string_view value) { res.insert(http::field::vary, value); }

// The cross-origin layer: answers preflights itself and grants the
// server's own origin, with credentials, on every other request.
std::optional<HttpResponse> Cors(const Request& req, std::string_view port,
                                 std::vector<std::pair<http::field, std::string>>& grant) {
  std::string_view origin = req[http::field::origin];
  bool has_origin = req.find(http::field::origin) != req.end();
  bool preflight = req.method() == http::verb::options &&
                   req.find(http::field::access_control_request_method) != req.end();
  if (preflight) {
    HttpResponse res(http::status::no_content, req.version());
    res.keep_alive(req.keep_alive());
    AddVary(res, "Origin");
    AddVary(res, "Access-Control-Request-Method");
    AddVary(res, "Access-Control-Request-Headers");
    std::string method = std::string(req[http::field::access_control_request_method]);
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    if (has_origin && AllowedOrigin(origin, port) && MethodAllowed(method)) {
      res.set(http::field::access_control_allow_origin, origin);
      res.set(http::field::access_control_allow_methods, method);
      // Browsers ignore "*" when credentials are allowed: the headers asked
      // for are granted by name.
      std::string_view headers = req[http::field::access_control_request_headers];
      if (!headers.empty() && httpd::SafeHeaderValue(headers)) {
        res.set(http::field::access_control_allow_headers, headers);
      }
      res.set(http::field::access_control_allow_credentials, "true");
    }
    res.prepare_payload();
    return res;
  }
  grant.emplace_back(http::field::vary, "Origin");
  if (has_origin && AllowedOrigin(origin, port) &&
      MethodAllowed(std::string(req.method_string()))) {
    grant.emplace_back(http::field::access_control_allow_origin, std::string(origin));
    grant.emplace_back(http::field::access_control_allow_credentials, "true");
  }
  return std::nullopt;
}

}  // namespace

bool AllowedHost(std::string_view host, std::string_view port) {
  return IsLoopbackHostPort(host, port);
}

bool AllowedOrigin(std::string_view origin, std::string_view port) {
  std::string o = base::Lower(origin);
  if (!o.starts_with("http://")) return false;
  return IsLoopbackHostPort(std::string_view(o).substr(7), port);
}

struct DevServer::State {
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::unique_ptr<httpd::HttpServer>> listeners;
  std::vector<std::thread> threads;
  std::mutex mu;
  bool closed = false;
};

DevServer::DevServer(std::string port, std::shared_ptr<ServeMux> mux)
    : port_(std::move(port)), mux_(std::move(mux)), state_(std::make_unique<State>()) {}

DevServer::~DevServer() {
  Close();
  // What the closed connections still had under way (a write cut short)
  // ends now, on its own context and while the handler lives; nothing is
  // waited for.
  for (int round = 0; round < 100; ++round) {
    size_t ran = 0;
    for (auto& io : state_->ios) {
      io->restart();
      ran += io->poll();
    }
    if (ran == 0) break;
  }
  // The handler's operation threads end before the I/O contexts they hand
  // their results to.
  mux_.reset();
  // The first context, which the listeners' acceptors belong to, goes last:
  // a connection whose operation was under way still holds its listener.
  state_->work.clear();
  while (!state_->ios.empty()) state_->ios.pop_back();
  state_.reset();
}

asio::awaitable<bool> DevServer::Serve(Stream& stream, Request& req) {
  if (!AllowedHost(req[http::field::host], port_)) {
    HttpResponse res =
        httpd::TextResponse(req, http::status::forbidden, "request host not allowed\n");
    co_return co_await httpd::WriteHttpResponse(stream, req, std::move(res));
  }
  std::vector<std::pair<http::field, std::string>> grant;
  if (std::optional<HttpResponse> preflight = Cors(req, port_, grant)) {
    co_return co_await httpd::WriteHttpResponse(stream, req, std::move(*preflight));
  }
  httpd::Finish finish = [&grant](const Request& req, HttpResponse& res) {
    for (auto& [field, value] : grant) res.insert(field, value);
    if (req.method() == http::verb::head && !res.body().empty()) {
      // A HEAD answer tells the length of the body it leaves out.
      size_t length = res.body().size();
      res.body().clear();
      res.content_length(length);
    }
  };
  if (const httpd::StreamHandler* own = mux_->Streamed(req))
    co_return co_await (*own)(stream, req, finish);
  HttpResponse res = co_await mux_->Serve(req);
  finish(req, res);
  co_return co_await httpd::WriteHttpResponse(stream, req, std::move(res));
}

base::Expected<void> DevServer::ListenAndServe() {
  unsigned short port = 0;
  {
    auto [p, ec] = std::from_chars(port_.data(), port_.data() + port_.size(), port);
    bool digits = !port_.empty() && port_.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || ec != std::errc() || p != port_.data() + port_.size()) {
      return base::Fail(base::Format("listen tcp: address 127.0.0.1:%s: invalid port", port_));
    }
  }
  State& s = *state_;
  size_t threads = std::min(kIoThreads, base::UsableCpus());
  for (size_t i = 0; i < threads; ++i) s.ios.push_back(std::make_unique<asio::io_context>(1));
  std::vector<asio::io_context*> contexts;
  for (auto& io : s.ios) contexts.push_back(io.get());
  auto route = [this](Stream& stream, Request& req) { return Serve(stream, req); };
  size_t body_limit = 64u << 20;
  struct Address {
    const char* host;
    const char* shown;
    bool optional;
  };
  for (Address a : {Address{"127.0.0.1", "127.0.0.1", false}, Address{"::1", "[::1]", true}}) {
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(a.host), port);
    try {
      s.listeners.push_back(
          std::make_unique<httpd::HttpServer>(contexts, endpoint, route, body_limit));
    } catch (const boost::system::system_error& e) {
      // A machine without IPv6 has no [::1] to listen on.
      if (a.optional && (e.code().value() == EADDRNOTAVAIL || e.code().value() == EAFNOSUPPORT)) {
        continue;
      }
      s.listeners.clear();
      return base::Fail(
          base::Format("listen tcp %s:%s: %s", a.shown, port_, base::Lower(e.code().message())));
    }
  }
  for (auto& l : s.listeners) l->Start();
  for (auto& io : s.ios) s.work.push_back(asio::make_work_guard(*io));
  for (auto& io : s.ios) s.threads.emplace_back([c = io.get()] { c->run(); });
  return {};
}

void DevServer::Close() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    if (s.closed) return;
    s.closed = true;
  }
  for (auto& l : s.listeners) l->Close();
  // At once: an operation still running does not hold the close. Each
  // context stops once it has run the closes of its listener and
  // connections, posted to it before.
  for (auto& io : s.ios) asio::post(*io, [io = io.get()] { io->stop(); });
  for (auto& t : s.threads) t.join();
  s.listeners.clear();
}

std::unique_ptr<DevServer> CreateServer(const std::string& port,
                                        appdevsession::AppSessionRepository& sessions,
                                        appdevsession::AppSessionService service,
                                        const std::vector<Registration>& registrations,
                                        const std::string& api_path,
                                        const std::string& playground_path) {
  auto mux = std::make_shared<ServeMux>();
  addGraphQLHandlers(*mux, port, sessions, std::move(service), api_path, playground_path);
  for (const Registration& r : registrations) r(*mux);
  return std::make_unique<DevServer>(port, std::move(mux));
}

}  // namespace quorvel::server
