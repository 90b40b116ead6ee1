#include "graphql/transport/handler.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "httpd/testing.h"

namespace gqlserver::transport {
namespace {

using httpd::HttpServer;
using httpd::Request;
using httpd::ServerLimits;
using httpd::Stream;
using httpd::testclient::Exchange;
using httpd::testclient::PostBody;

namespace http = beast::http;
namespace websocket = beast::websocket;

// The fake processor's counters and flags: each change wakes those waiting
// for a state of them (AwaitState), so that no test polls.
std::mutex state_mu;
std::condition_variable state_cv;

void StateChanged() {
  {
    std::lock_guard lock(state_mu);
  }
  state_cv.notify_all();
}

template <typename T>
class Signalled {
 public:
  Signalled(T value) : value_(value) {}  // NOLINT: stands for a std::atomic<T>
  T load() const { return value_.load(); }
  operator T() const { return value_.load(); }  // NOLINT
  T operator++() { return Changed(++value_); }
  T operator++(int) { return Changed(value_++); }
  T fetch_add(T by) { return Changed(value_.fetch_add(by)); }
  Signalled& operator=(T value) {
    value_ = value;
    StateChanged();
    return *this;
  }

 private:
  T Changed(T result) {
    StateChanged();
    return result;
  }
  std::atomic<T> value_;
};

// Waits until `done` holds, at most `limit`; whether it holds.
template <typename Pred>
bool AwaitState(Pred done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::unique_lock lock(state_mu);
  return state_cv.wait_for(lock, limit, done);
}

// Answers "{ q }" with a query, "sub" with a subscription of three events,
// "block" with a subscription that waits until it is stopped, and anything
// else with a validation failure. "throw" fails inside Start, "throw later"
// (a query) and "sub throw later" (a subscription) in Next, as a programming
// fault of an executor would. `stopped` counts the ended waiting streams.
class FakeProcessor : public Processor {
 public:
  Signalled<int> stopped{0};
  // "slow" (a query) answers once `release` is set; so does "twice" (a
  // query) from its second run on, and the second event of "twice sub".
  // `slow_done` counts their answers.
  Signalled<bool> release{false};
  Signalled<int> slow_started{0};
  Signalled<int> slow_done{0};
  Signalled<int> twice_runs{0};
  Signalled<int> second_started{0};  // second events of "twice sub" under way
  // The thread that destroyed the stream of "freed" (a query).
  std::atomic<std::thread::id> freed_thread;

  // The thread of the last Start.
  std::atomic<std::thread::id> start_thread;
  Signalled<int> block_starts{0};  // of "block"

  // "pricey Q" is Q at the cost of 1,000,000.
  Started Start(RawParams params, const StartOptions& options) override {
    if (params.query.starts_with("pricey ")) {
      params.query.erase(0, 7);
      Started s = Start(std::move(params), options);
      s.cost = 1'000'000;
      return s;
    }
    start_thread = std::this_thread::get_id();
    Started s;
    if (params.query == "slow" || (params.query == "twice" && twice_runs++ > 0)) {
      s.stream = std::make_unique<Slow>(release, slow_started, slow_done);
      return s;
    }
    if (params.query == "freed") {
      s.stream = std::make_unique<Freed>(freed_thread);
      return s;
    }
    if (params.query == "twice") {
      s.stream = std::make_unique<Events>(1, nullptr);
      return s;
    }
    if (params.query == "twice sub") {
      s.kind = OperationKind::kSubscription;
      s.stream = std::make_unique<SlowSecond>(release, second_started, slow_done);
      return s;
    }
    if (params.query == "throw") throw std::runtime_error("unknown field \"x\"");
    if (params.query == "throw later" || params.query == "sub throw later") {
      if (params.query[0] == 's') s.kind = OperationKind::kSubscription;
      s.stream = std::make_unique<Throwing>();
      return s;
    }
    if (params.query == "{ q }" || params.query == "mutation { m }") {
      if (params.query[0] == 'm' && options.queries_only) {
        s.failure = ErrorResponse("GET requests only allow query operations");
        s.failure_kind = RequestFailure::kNotAllowed;
        return s;
      }
      if (params.query[0] == 'm') s.kind = OperationKind::kMutation;
      s.stream = std::make_unique<Events>(1, nullptr);
      return s;
    }
    if (params.query == "big") {  // a 24 MiB answer: more than a socket's buffers take
      s.stream = std::make_unique<Big>();
      return s;
    }
    if (params.query == "flood") {
      s.kind = OperationKind::kSubscription;
      s.stream = std::make_unique<Flood>(&stopped);
      return s;
    }
    if (params.query == "deaf") {
      s.kind = OperationKind::kSubscription;
      s.stream = std::make_unique<Deaf>();
      return s;
    }
    if (params.query == "ready") {
      s.kind = OperationKind::kSubscription;
      s.stream = std::make_unique<ReadyEvents>();
      return s;
    }
    if (params.query == "sub" || params.query == "block") {
      if (params.query == "block") ++block_starts;
      s.kind = OperationKind::kSubscription;
      s.stream = std::make_unique<Events>(params.query == "sub" ? 3 : -1, &stopped);
      return s;
    }
    s.failure = ErrorResponse("invalid: " + params.query);
    s.failure_kind = RequestFailure::kInvalid;
    return s;
  }

 private:
  // Three events, each at hand at once: the transport pumps it without a thread.
  class ReadyEvents : public ResponseStream {
   public:
    std::optional<Response> Next(std::stop_token) override {
      EXPECT_TRUE(armed_) << "Next without a ready call";
      armed_ = false;
      if (sent_ == 3) return std::nullopt;
      Response r;
      r.data = "{\"r\":" + std::to_string(++sent_) + "}";
      return r;
    }
    bool OnReady(std::function<void()> ready) override {
      armed_ = true;
      ready();
      return true;
    }

   private:
    int sent_ = 0;
    bool armed_ = false;
  };

  class Big : public ResponseStream {
   public:
    std::optional<Response> Next(std::stop_token) override {
      Response r;
      r.data = "{\"big\":\"" + std::string(24u << 20, 'b') + "\"}";
      return r;
    }
  };

  // Events of 64 KiB without end, each at hand at once.
  class Flood : public ResponseStream {
   public:
    explicit Flood(Signalled<int>* stopped) : stopped_(stopped) {}
    ~Flood() override { stopped_->fetch_add(1); }
    std::optional<Response> Next(std::stop_token) override {
      Response r;
      r.data = "{\"f\":\"" + std::string(64u << 10, 'f') + "\"}";
      return r;
    }
    bool OnReady(std::function<void()> ready) override {
      ready();
      return true;
    }

   private:
    Signalled<int>* stopped_;
  };

  // A stream that cannot tell when its next response is at hand.
  class Deaf : public ResponseStream {
   public:
    std::optional<Response> Next(std::stop_token) override { return std::nullopt; }
  };

  // Waits for `release`, at most 10 s.
  static void Await(Signalled<bool>& release) {
    AwaitState([&] { return release.load(); });
  }

  class Slow : public ResponseStream {
   public:
    Slow(Signalled<bool>& release, Signalled<int>& started, Signalled<int>& done)
        : release_(release), started_(started), done_(done) {}
    std::optional<Response> Next(std::stop_token) override {
      ++started_;
      Await(release_);
      done_.fetch_add(1);
      Response r;
      r.data = "{\"slow\":true}";
      return r;
    }

   private:
    Signalled<bool>& release_;
    Signalled<int>& started_;
    Signalled<int>& done_;
  };

  class Freed : public ResponseStream {
   public:
    explicit Freed(std::atomic<std::thread::id>& thread) : thread_(thread) {}
    ~Freed() override { thread_ = std::this_thread::get_id(); }
    std::optional<Response> Next(std::stop_token) override {
      Response r;
      r.data = "{\"freed\":true}";
      return r;
    }

   private:
    std::atomic<std::thread::id>& thread_;
  };

  // Events at hand at once, the first quick, the second once released.
  class SlowSecond : public ResponseStream {
   public:
    SlowSecond(Signalled<bool>& release, Signalled<int>& started, Signalled<int>& done)
        : release_(release), started_(started), done_(done) {}
    bool OnReady(std::function<void()> ready) override {
      ready();
      return true;
    }
    std::optional<Response> Next(std::stop_token) override {
      if (++sent_ > 2) return std::nullopt;
      if (sent_ == 2) {
        ++started_;
        Await(release_);
        done_.fetch_add(1);
      }
      Response r;
      r.data = "{\"n\":" + std::to_string(sent_) + "}";
      return r;
    }

   private:
    Signalled<bool>& release_;
    Signalled<int>& started_;
    Signalled<int>& done_;
    int sent_ = 0;
  };

  class Throwing : public ResponseStream {
   public:
    std::optional<Response> Next(std::stop_token) override {
      throw std::logic_error("broken stream");
    }
    bool OnReady(std::function<void()> ready) override {
      ready();
      return true;
    }
  };

  class Events : public ResponseStream {
   public:
    Events(int n, Signalled<int>* stopped) : n_(n), stopped_(stopped) {}
    ~Events() override {
      if (n_ < 0) stopped_->fetch_add(1);
    }
    // Events are at hand at once; a blocking stream is never ready.
    bool OnReady(std::function<void()> ready) override {
      if (n_ >= 0) ready();
      return true;
    }
    std::optional<Response> Next(std::stop_token stop) override {
      if (n_ < 0) {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait(lock, stop, [] { return false; });
        return std::nullopt;
      }
      if (sent_ == n_) return std::nullopt;
      Response r;
      r.data = "{\"n\":" + std::to_string(++sent_) + "}";
      return r;
    }

   private:
    int n_;
    int sent_ = 0;
    Signalled<int>* stopped_;
  };
};

Request Make(http::verb method, std::string target, std::string body = "",
             std::string type = "application/json", std::string accept = "") {
  Request req(method, target, 11);
  if (!type.empty()) req.set(http::field::content_type, type);
  if (!accept.empty()) req.set(http::field::accept, accept);
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

// A body within the size limit whose variables hold `n` short list items.
std::string DenseVariables(size_t n) {
  std::string body = R"({"query":"{ q }","variables":{"v":[1)";
  for (size_t i = 1; i < n; ++i) body += ",1";
  return body + "]}}";
}

TEST(HandlerTest, StatusesAndContentTypes) {
  FakeProcessor processor;
  Handler handler(processor);
  struct Case {
    Request req;
    unsigned status;
    std::string body;
    std::string type;
  } cases[] = {
      {Make(http::verb::post, "/q", R"({"query":"{ q }"})"), 200, R"({"data":{"n":1}})",
       "application/json; charset=utf-8"},
      {Make(http::verb::post, "/q", R"({"query":"{ q }"})", "application/json; charset=utf-8",
            "application/graphql-response+json"),
       200, R"({"data":{"n":1}})", "application/graphql-response+json; charset=utf-8"},
      {Make(http::verb::post, "/q", R"({"query":"bad"})"), 200,
       R"({"errors":[{"message":"invalid: bad"}]})", ""},
      {Make(http::verb::post, "/q", R"({"query":"bad"})", "application/json",
            "application/graphql-response+json"),
       400, "", ""},
      {Make(http::verb::post, "/q", R"({"query":1})"), 400,
       R"({"errors":[{"message":"the query must be a string"}]})", ""},
      {Make(http::verb::post, "/q", R"({"query":"{ q }","variables":[]})"), 400, "", ""},
      {Make(http::verb::post, "/q", "{ \"not a JSON"), 400,
       R"({"errors":[{"message":"json request body could not be decoded"}]})", ""},
      {Make(http::verb::get, "/q?query=%7B+q+%7D"), 200, R"({"data":{"n":1}})", ""},
      {Make(http::verb::get, "/q?query=mutation%20%7B%20m%20%7D"), 405,
       R"({"errors":[{"message":"GET requests only allow query operations"}]})", ""},
      {Make(http::verb::get, "/q?query=%7B+q+%7D&variables=%5B"), 400, "", ""},
      {Make(http::verb::put, "/q", "{}"), 400,
       R"({"errors":[{"message":"transport not supported"}]})", ""},
      {Make(http::verb::post, "/q", "{ q }", "text/plain"), 400, "", ""},
      {Make(http::verb::post, "/q", R"({"query":"throw"})"), 422,
       R"({"errors":[{"message":"internal system error"}]})", ""},
      {Make(http::verb::post, "/q", R"({"query":"throw later"})"), 422,
       R"({"errors":[{"message":"internal system error"}]})", ""},
      {Make(http::verb::post, "/q", DenseVariables(400'000)), 413,
       R"({"errors":[{"message":"json request body too large to decode"}]})", ""},
      {Make(http::verb::options, "/q", "", ""), 200, "", ""},
      {Make(http::verb::head, "/q", "", ""), 405, "", ""},
  };
  for (auto& c : cases) {
    auto res = handler.Respond(c.req);
    SCOPED_TRACE(std::string(c.req.target()) + " " + c.req.body());
    EXPECT_EQ(res.result_int(), c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(res.body(), c.body);
    }
    if (!c.type.empty()) {
      EXPECT_EQ(res[http::field::content_type], c.type);
    }
  }
  EXPECT_EQ(handler.Respond(Make(http::verb::options, "/q", "", ""))[http::field::allow],
            "OPTIONS, GET, POST");
}

// A fault that escapes the operation is reported through the handler's
// recover, not on standard error.
TEST(HandlerTest, AFaultThatEscapesTheOperationGoesToTheHandlersRecover) {
  FakeProcessor processor;
  std::vector<std::string> reports;
  Options options;
  options.recover = RecoverTo([&](std::string report) { reports.push_back(std::move(report)); });
  Handler handler(processor, options);
  testing::internal::CaptureStderr();
  auto res = handler.Respond(Make(http::verb::post, "/q", R"({"query":"throw"})"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(res.result_int(), 422u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("unknown field \"x\"\n\n", 0), 0u) << reports[0];
}

TEST(HandlerTest, SameOrigin) {
  EXPECT_TRUE(SameOrigin("", "localhost:7001"));
  EXPECT_TRUE(SameOrigin("http://LocalHost:7001", "localhost:7001"));
  EXPECT_TRUE(SameOrigin("http://localhost:7001/x", "localhost:7001"));
  EXPECT_FALSE(SameOrigin("http://localhost:7002", "localhost:7001"));
  EXPECT_FALSE(SameOrigin("http://evil.example", "localhost:7001"));
  EXPECT_FALSE(SameOrigin("null", "localhost:7001"));
}

class ServerFixture : public testing::Test {
 protected:
  void SetUp() override {
    handler_ = std::make_unique<Handler>(processor_, options_);
    server_ = std::make_unique<httpd::testclient::ServedOnThread>(
        [this](Stream& s, Request& r) { return handler_->Serve(s, r); }, handler_->body_limit(),
        limits_);
  }
  void TearDown() override { server_->Stop(); }

  websocket::stream<asio::ip::tcp::socket> Connect(const std::string& protocol) {
    return httpd::testclient::OpenWebSocket(client_io_, server_->port(), protocol);
  }

  // A "graphql-transport-ws" connection that has been acknowledged, with
  // operation `id` of `query` subscribed.
  websocket::stream<asio::ip::tcp::socket> Subscribed(const std::string& id,
                                                      const std::string& query) {
    auto ws = Connect("graphql-transport-ws");
    ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
    EXPECT_EQ(Read(ws), R"({"type":"connection_ack"})");
    ws.write(asio::buffer(R"({"id":")" + id + R"(","type":"subscribe","payload":{"query":")" +
                          query + R"("}})"));
    return ws;
  }

  static std::string Read(websocket::stream<asio::ip::tcp::socket>& ws) {
    return httpd::testclient::ReadMessage(ws);
  }

  // Reads until the server's close frame; its reason.
  static websocket::close_reason ReadClose(websocket::stream<asio::ip::tcp::socket>& ws) {
    beast::flat_buffer b;
    beast::error_code ec;
    ws.read(b, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    return ws.reason();
  }

  // Generous: under ThreadSanitizer on a busy machine a flood takes seconds to
  // fill a connection's share.
  bool WaitStopped(int n) {
    AwaitState([&] { return processor_.stopped.load() >= n; }, std::chrono::seconds(30));
    return processor_.stopped.load() == n;
  }

  Options options_;
  ServerLimits limits_;
  FakeProcessor processor_;
  // Outlives the handler, whose threads post to its io_context.
  std::unique_ptr<httpd::testclient::ServedOnThread> server_;
  std::unique_ptr<Handler> handler_;
  asio::io_context client_io_;
};

TEST_F(ServerFixture, TransportWsStreamsAndStops) {
  auto ws = Connect("graphql-transport-ws");
  ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
  EXPECT_EQ(Read(ws), R"({"type":"connection_ack"})");
  ws.write(
      asio::buffer(std::string(R"({"id":"b","type":"subscribe","payload":{"query":"block"}})")));
  ws.write(asio::buffer(std::string(R"({"id":"s","type":"subscribe","payload":{"query":"sub"}})")));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Read(ws),
              R"({"id":"s","type":"next","payload":{"data":{"n":)" + std::to_string(i) + "}}}");
  }
  EXPECT_EQ(Read(ws), R"({"id":"s","type":"complete"})");
  ws.write(
      asio::buffer(std::string(R"({"id":"r","type":"subscribe","payload":{"query":"ready"}})")));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Read(ws),
              R"({"id":"r","type":"next","payload":{"data":{"r":)" + std::to_string(i) + "}}}");
  }
  EXPECT_EQ(Read(ws), R"({"id":"r","type":"complete"})");
  ws.write(asio::buffer(std::string(R"({"id":"x","type":"subscribe","payload":{"query":"bad"}})")));
  EXPECT_EQ(Read(ws), R"({"id":"x","type":"error","payload":[{"message":"invalid: bad"}]})");
  // The client's complete stops the waiting stream; nothing more is sent for it.
  ws.write(asio::buffer(std::string(R"({"id":"b","type":"complete"})")));
  ws.write(
      asio::buffer(std::string(R"({"id":"q","type":"subscribe","payload":{"query":"{ q }"}})")));
  EXPECT_EQ(Read(ws), R"({"id":"q","type":"next","payload":{"data":{"n":1}}})");
  EXPECT_EQ(Read(ws), R"({"id":"q","type":"complete"})");
  EXPECT_TRUE(WaitStopped(1));
}

// A fault inside an operation ends that operation with "internal system
// error"; the connection and its other operations go on.
TEST_F(ServerFixture, FaultsEndTheOperationNotTheConnection) {
  for (std::string protocol : {"graphql-transport-ws", "graphql-ws"}) {
    SCOPED_TRACE(protocol);
    const std::string start = protocol == "graphql-ws" ? "start" : "subscribe";
    auto ws = Connect(protocol);
    ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
    EXPECT_EQ(Read(ws), R"({"type":"connection_ack"})");
    if (protocol == "graphql-ws") {
      EXPECT_EQ(Read(ws), R"({"type":"ka"})");
    }
    for (std::string query : {"throw", "throw later", "sub throw later"}) {
      ws.write(asio::buffer(R"({"id":"t","type":")" + start + R"(","payload":{"query":")" + query +
                            "\"}}"));
      EXPECT_EQ(Read(ws),
                R"({"id":"t","type":"error","payload":[{"message":"internal system error"}]})")
          << query;
    }
    ws.write(asio::buffer(R"({"id":"q","type":")" + start + R"(","payload":{"query":"{ q }"}})"));
    EXPECT_EQ(Read(ws), R"({"id":"q","type":")" + std::string(start == "start" ? "data" : "next") +
                            R"(","payload":{"data":{"n":1}}})");
    EXPECT_EQ(Read(ws), R"({"id":"q","type":"complete"})");
  }
}

// A close reason holds at most 123 bytes; a long client id must not keep the
// socket from closing with its code.
TEST_F(ServerFixture, DuplicateLongIdClosesWith4409) {
  auto ws = Connect("graphql-transport-ws");
  ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
  EXPECT_EQ(Read(ws), R"({"type":"connection_ack"})");
  const std::string subscribe =
      R"({"id":")" + std::string(200, 'x') + R"(","type":"subscribe","payload":{"query":"block"}})";
  ws.write(asio::buffer(subscribe));
  ws.write(asio::buffer(subscribe));
  beast::flat_buffer b;
  beast::error_code ec;
  ws.read(b, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws.reason().code, 4409);
  EXPECT_EQ(ws.reason().reason.size(), 123u);
  EXPECT_TRUE(ws.reason().reason.starts_with("Subscriber for xxx"));
}

TEST_F(ServerFixture, ClosingTheSocketStopsOpenSubscriptions) {
  {
    auto ws = Connect("graphql-ws");
    ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
    EXPECT_EQ(Read(ws), R"({"type":"connection_ack"})");
    EXPECT_EQ(Read(ws), R"({"type":"ka"})");
    ws.write(asio::buffer(std::string(R"({"id":"1","type":"start","payload":{"query":"block"}})")));
    ws.write(asio::buffer(std::string(R"({"id":"2","type":"start","payload":{"query":"block"}})")));
    ws.write(asio::buffer(std::string(R"({"id":"2","type":"stop"})")));
    EXPECT_EQ(Read(ws), R"({"id":"2","type":"complete"})");
    // "2" may have been stopped before it started; "1" is open.
    AwaitState([&] { return processor_.block_starts.load() > 0; });
    ws.next_layer().close();
  }
  EXPECT_GE(processor_.block_starts.load(), 1);
  EXPECT_TRUE(WaitStopped(processor_.block_starts.load()));
}

// A WebSocket client of raw frames, to send what a client library would not.
class RawClient : public httpd::testclient::RawConnection {
 public:
  using RawConnection::RawConnection;

  // The head of a frame of `length` bytes with a zero mask, so that its
  // payload is sent as it is.
  static std::string Head(uint8_t opcode, bool fin, uint64_t length) {
    std::string f{static_cast<char>((fin ? 0x80 : 0) | opcode), static_cast<char>(0x80 | 127)};
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>(length >> shift));
    f.append(4, '\0');
    return f;
  }
  void Write(std::string_view bytes) { Send(bytes); }
  // Reads `n` bytes, or fewer when the server closes.
  std::string Read(size_t n) {
    std::string got(n, '\0');
    size_t at = 0;
    while (at < n) {
      ssize_t r = ::recv(fd(), got.data() + at, n - at, 0);
      if (r <= 0) break;
      at += r;
    }
    got.resize(at);
    return got;
  }
  // What arrives until the server closes the connection; nothing when it
  // has not closed it within `wait`.
  std::optional<std::string> ReadToEnd(std::chrono::milliseconds wait) {
    timeval tv{static_cast<time_t>(wait.count() / 1000),
               static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd(), buf, sizeof buf, 0);
      if (n == 0) return got;
      if (n < 0) return errno == ECONNRESET ? std::optional(got) : std::nullopt;
      got.append(buf, n);
    }
  }
};

class MessageBudgetFixture : public ServerFixture {
 protected:
  MessageBudgetFixture() { options_.max_total_message_bytes = 5u << 20; }
};

// Messages held short of their last byte count against one total of all
// connections: the connection whose message does not fit is closed (1008),
// the others keep theirs.
TEST_F(MessageBudgetFixture, UnfinishedMessagesAreBoundedInTotal) {
  constexpr size_t kPart = (2u << 20) - 4096;
  auto unfinished = [&](RawClient& c) {
    c.Write(RawClient::Head(0x1, false, kPart));
    c.Write(std::string(kPart, ' '));
  };
  RawClient a(server_->port(), "graphql-ws");
  RawClient b(server_->port(), "graphql-ws");
  for (RawClient* c : {&a, &b}) {
    unfinished(*c);
    // A ping between the fragments: its pong says the server has read them.
    c->Write(RawClient::MaskedFrame(0x9, ""));
    EXPECT_EQ(c->Read(2), std::string("\x8A\x00", 2));
  }
  // The closing handshake reads (and drops) the rest of what it sends.
  RawClient c(server_->port(), "graphql-ws");
  unfinished(c);
  const std::string close = c.Read(2);
  ASSERT_EQ(close.size(), 2u);
  EXPECT_EQ(close[0], '\x88');
  EXPECT_EQ(c.Read(close[1]), "\x03\xF0too many message bytes waiting to be read");
  c.Write(RawClient::MaskedFrame(0x8, ""));
  EXPECT_TRUE(c.ReadToEnd(std::chrono::seconds(10))) << "the server kept the connection open";
  // The first message is still whole when it ends (and is no JSON).
  a.Write(RawClient::MaskedFrame(0x0, ""));
  EXPECT_NE(a.Read(60).find("connection_error"), std::string::npos);
}

// After the server's close frame, the client's frames are left to the
// closing handshake. A ping answered and then text that is no UTF-8 used to
// leave the handshake and the reader waiting on each other: the session
// never ended and kept its subscriptions.
TEST_F(ServerFixture, ClosingHandshakeEndsAfterFramesTheReaderWouldFailOn) {
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    {
      RawClient c(server_->port(), "graphql-transport-ws");
      c.Write(RawClient::MaskedFrame(1, R"({"type":"connection_init"})") +
              RawClient::MaskedFrame(
                  1, R"({"id":"b","type":"subscribe","payload":{"query":"block"}})"));
      // Started: one stopped before it started would never be counted.
      AwaitState([&] { return processor_.block_starts.load() > round; });
      c.Write(RawClient::MaskedFrame(1, "{not json") + RawClient::MaskedFrame(9, "hi") +
              RawClient::MaskedFrame(1, "\xff\xfe") +
              RawClient::MaskedFrame(8, std::string("\x03\xe8", 2)));
      // The server ends its side once it has the client's close frame.
      auto got = c.ReadToEnd(std::chrono::seconds(5));
      ASSERT_TRUE(got) << "the server kept the connection open";
      EXPECT_NE(got->find("Invalid message received"), std::string::npos) << *got;
    }
    ASSERT_TRUE(WaitStopped(round + 1)) << "the subscription outlived its session";
  }
}

}  // namespace
}  // namespace gqlserver::transport

namespace gqlserver::transport {
namespace {

class TinyQueueFixture : public ServerFixture {
 protected:
  TinyQueueFixture() { options_.max_queued_bytes = 8; }  // smaller than any message
};

TEST_F(TinyQueueFixture, SlowClientsAreClosedPastTheQueueLimit) {
  auto ws = Connect("graphql-transport-ws");
  ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
  beast::flat_buffer b;
  beast::error_code ec;
  ws.read(b, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws.reason().code, websocket::close_code::policy_error);
}

}  // namespace
}  // namespace gqlserver::transport

namespace gqlserver::transport {
namespace {

class LimitsFixture : public ServerFixture {
 protected:
  LimitsFixture() {
    options_.max_subscriptions = 1;
    options_.init_timeout = std::chrono::milliseconds(200);
    options_.close_timeout = std::chrono::milliseconds(300);
  }
};

TEST_F(LimitsFixture, OpenOperationsPerConnectionAndInitialisationTimeOut) {
  auto ws = Connect("graphql-transport-ws");
  ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
  EXPECT_EQ(Read(ws), R"({"type":"connection_ack"})");
  ws.write(
      asio::buffer(std::string(R"({"id":"1","type":"subscribe","payload":{"query":"block"}})")));
  ws.write(
      asio::buffer(std::string(R"({"id":"2","type":"subscribe","payload":{"query":"block"}})")));
  EXPECT_EQ(
      Read(ws),
      R"({"id":"2","type":"error","payload":[{"message":"too many operations open on this connection"}]})");

  auto silent = Connect("graphql-transport-ws");
  auto reason = ReadClose(silent);
  EXPECT_EQ(reason.code, 4408);
  EXPECT_EQ(reason.reason, "Connection initialisation timeout");
}

// A client that never answers the server's close frame is dropped once the
// closing handshake's time is up.
TEST_F(LimitsFixture, UnansweredCloseDropsTheConnection) {
  RawClient silent(server_->port(), "graphql-transport-ws");
  auto got = silent.ReadToEnd(std::chrono::seconds(5));
  ASSERT_TRUE(got) << "the server kept the connection open";
  EXPECT_NE(got->find("Connection initialisation timeout"), std::string::npos) << *got;
}

}  // namespace
}  // namespace gqlserver::transport

namespace gqlserver::transport {
namespace {

class SubscriptionFixture : public ServerFixture {
 protected:
  websocket::stream<asio::ip::tcp::socket> Init() {
    auto ws = Connect("graphql-transport-ws");
    ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
    EXPECT_EQ(Read(ws), R"({"type":"connection_ack"})");
    return ws;
  }
  static void Subscribe(websocket::stream<asio::ip::tcp::socket>& ws, std::string id,
                        std::string query) {
    ws.write(asio::buffer(R"({"id":")" + id + R"(","type":"subscribe","payload":{"query":")" +
                          query + "\"}}"));
  }
  static void Complete(websocket::stream<asio::ip::tcp::socket>& ws, std::string id) {
    ws.write(asio::buffer(R"({"id":")" + id + R"(","type":"complete"})"));
  }
  static size_t Threads() {
    size_t n = 0;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.exists();
    return n;
  }
};

// Waiting subscriptions hold no thread, and an id used over and over (each
// time subscribed and completed at once, so that an operation may still be
// starting when the next one takes its id) stops each operation in turn:
// none is mistaken for another, and the connection goes on serving. Those
// stopped before they started never start.
TEST_F(SubscriptionFixture, SubscriptionsHoldNoThreadAndIdsMayBeReused) {
  auto ws = Init();
  const size_t threads = Threads();
  for (int i = 0; i < 300; ++i) Subscribe(ws, "w" + std::to_string(i), "block");
  for (int i = 0; i < 2000; ++i) {
    Subscribe(ws, "same", "block");
    Complete(ws, "same");
  }
  Subscribe(ws, "s", "sub");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Read(ws),
              R"({"id":"s","type":"next","payload":{"data":{"n":)" + std::to_string(i) + "}}}");
  }
  EXPECT_EQ(Read(ws), R"({"id":"s","type":"complete"})");
  EXPECT_EQ(Threads(), threads);
  ASSERT_TRUE(WaitStopped(processor_.block_starts.load() - 300));
  for (int i = 0; i < 300; ++i) Complete(ws, "w" + std::to_string(i));
  ASSERT_TRUE(WaitStopped(processor_.block_starts.load()));
}

// A stream that cannot tell when its events come is refused: it would need
// a thread waiting for it.
TEST_F(SubscriptionFixture, StreamsThatCannotSignalAreRefused) {
  auto ws = Init();
  Subscribe(ws, "d", "deaf");
  EXPECT_EQ(
      Read(ws),
      R"({"id":"d","type":"error","payload":[{"message":"the subscription's source cannot signal its events"}]})");
  Subscribe(ws, "s", "sub");
  EXPECT_EQ(Read(ws), R"({"id":"s","type":"next","payload":{"data":{"n":1}}})");
}

}  // namespace
}  // namespace gqlserver::transport

namespace gqlserver::transport {
namespace {

std::string Post(std::string_view query) {
  return PostBody(R"({"query":")" + std::string(query) + "\"}");
}

// An operation that takes long holds no connection but its own: the
// fixture serves every connection on one I/O thread.
TEST_F(ServerFixture, LongOperationsLeaveTheIoThreadFree) {
  std::optional<http::response<http::string_body>> slow;
  std::atomic<bool> slow_done{false};
  std::thread slow_client([&] {
    slow = Exchange(server_->port(), Post("slow"));
    slow_done = true;
  });
  EXPECT_TRUE(AwaitState([&] { return processor_.slow_started.load() == 1; }));
  auto quick = Exchange(server_->port(), Post("{ q }"));
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body(), R"({"data":{"n":1}})");

  auto ws = Connect("graphql-transport-ws");
  ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
  EXPECT_EQ(Read(ws), R"({"type":"connection_ack"})");
  ws.write(
      asio::buffer(std::string(R"({"id":"s","type":"subscribe","payload":{"query":"slow"}})")));
  ws.write(asio::buffer(std::string(R"({"type":"ping"})")));
  EXPECT_EQ(Read(ws), R"({"type":"pong"})");
  // Both were answered while the slow ones still ran.
  EXPECT_FALSE(slow_done.load());
  processor_.release = true;
  EXPECT_EQ(Read(ws), R"({"id":"s","type":"next","payload":{"data":{"slow":true}}})");
  EXPECT_EQ(Read(ws), R"({"id":"s","type":"complete"})");
  slow_client.join();
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->body(), R"({"data":{"slow":true}})");
}

// What an operation costs depends on the values it reads, so none runs on
// the I/O thread, however quick it was before: a query or an event that was
// quick once and is slow now holds no other connection.
class BusyOperationsFixture : public ServerFixture {
 protected:
  // Two slow operations at once and a quick one beside them, on any machine.
  BusyOperationsFixture() { options_.operation_threads = 3; }
};

TEST_F(BusyOperationsFixture, OperationsNeverRunOnTheIoThread) {
  const std::thread::id io_thread = server_->thread_id();
  for (int run = 0; run < 3; ++run) {
    auto res = Exchange(server_->port(), Post("{ q }"));
    ASSERT_TRUE(res);
    EXPECT_NE(processor_.start_thread.load(), io_thread) << "run " << run;
  }
  // "twice" is quick the first time, then slow until released.
  auto first = Exchange(server_->port(), Post("twice"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body(), R"({"data":{"n":1}})");
  std::thread second([&] { Exchange(server_->port(), Post("twice")); });
  EXPECT_TRUE(AwaitState([&] { return processor_.twice_runs.load() >= 2; }));
  auto other = Exchange(server_->port(), Post("{ q }"));
  ASSERT_TRUE(other);
  EXPECT_EQ(processor_.slow_done.load(), 0) << "a query waited for the slow one's I/O thread";

  // A subscription whose first event was quick and whose second is slow.
  auto ws = Subscribed("t", "twice sub");
  EXPECT_EQ(Read(ws), R"({"id":"t","type":"next","payload":{"data":{"n":1}}})");
  EXPECT_TRUE(AwaitState([&] { return processor_.second_started.load() == 1; }));
  other = Exchange(server_->port(), Post("{ q }"));
  ASSERT_TRUE(other);
  EXPECT_EQ(processor_.slow_done.load(), 0) << "a query waited for a slow event";
  processor_.release = true;
  EXPECT_EQ(Read(ws), R"({"id":"t","type":"next","payload":{"data":{"n":2}}})");
  second.join();
}

// What an operation held is freed where it ran: the I/O thread gets only the
// messages to send.
TEST_F(ServerFixture, AnOperationIsFreedOnTheThreadThatRanIt) {
  auto ws = Subscribed("f", "freed");
  EXPECT_EQ(Read(ws), R"({"id":"f","type":"next","payload":{"data":{"freed":true}}})");
  EXPECT_EQ(Read(ws), R"({"id":"f","type":"complete"})");
  EXPECT_NE(processor_.freed_thread.load(), std::thread::id());
  EXPECT_NE(processor_.freed_thread.load(), server_->thread_id());
}

}  // namespace
}  // namespace gqlserver::transport

namespace gqlserver::transport {
namespace {

class HeldBytesFixture : public ServerFixture {
 protected:
  HeldBytesFixture() { options_.max_queued_bytes = 32u << 20; }

  // A connection that reads nothing, with a small receive buffer so that
  // the server's writes stall soon.
  asio::ip::tcp::socket Deaf() {
    asio::ip::tcp::socket s(client_io_);
    s.open(asio::ip::tcp::v4());
    s.set_option(asio::socket_base::receive_buffer_size(4096));
    s.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
    return s;
  }
  // A WebSocket client that subscribes to the flood and then reads nothing.
  websocket::stream<asio::ip::tcp::socket> DeafSubscriber() {
    websocket::stream<asio::ip::tcp::socket> ws(Deaf());
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(http::field::sec_websocket_protocol, "graphql-transport-ws");
    }));
    ws.handshake("127.0.0.1", "/query");
    ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
    ws.write(
        asio::buffer(std::string(R"({"id":"f","type":"subscribe","payload":{"query":"flood"}})")));
    return ws;
  }
};

TEST_F(HeldBytesFixture, ClientsThatDoNotReadAreDroppedOrRefused) {
  auto limits = [&](size_t total) {
    handler_.reset();
    options_.max_total_queued_bytes = total;
    handler_ = std::make_unique<Handler>(processor_, options_);
  };
  // Past the connection's own limit, the total far off.
  limits(1u << 30);
  {
    auto ws = DeafSubscriber();
    ASSERT_TRUE(WaitStopped(1));
  }
  // Past the total, below the connection's limit.
  limits(16u << 20);
  {
    auto ws = DeafSubscriber();
    ASSERT_TRUE(WaitStopped(2));
  }
  // An HTTP answer held by a client that does not read counts too.
  limits(40u << 20);
  auto status_of_big = [&] {
    asio::ip::tcp::socket socket(client_io_);
    socket.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
    asio::write(socket, asio::buffer(Post("big")));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::read(socket, buffer, parser);
    const auto& res = parser.get();
    if (res.result_int() == 503) {
      EXPECT_EQ(
          res.body(),
          R"({"errors":[{"message":"too many bytes waiting for clients; try again later"}]})");
    } else {
      EXPECT_EQ(res.body().size(), (24u << 20) + 19);
    }
    return res.result_int();
  };
  auto until_status = [&](unsigned want) {
    unsigned got = 0;
    for (int i = 0; i < 200 && got != want; ++i) {
      got = status_of_big();
      if (got != want) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  };
  auto holder = Deaf();
  asio::write(holder, asio::buffer(Post("big")));
  // Its answer is on its way (and then stalls): read the status line only.
  std::string line(12, '\0');
  asio::read(holder, asio::buffer(line));
  EXPECT_EQ(line, "HTTP/1.1 200");
  EXPECT_EQ(status_of_big(), 503u);
  auto small = Exchange(server_->port(), Post("{ q }"));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->result_int(), 200);
  holder.close();
  EXPECT_EQ(until_status(200), 200u);
}

TEST_F(TinyQueueFixture, ResponsesPastTheQueueLimitAreRefused) {
  Request req = Make(http::verb::post, "/query", R"({"query":"{ q }"})");
  req.keep_alive(false);
  std::ostringstream out;
  out << req;
  auto res = Exchange(server_->port(), out.str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 500);
  EXPECT_EQ(res->body(), R"({"errors":[{"message":"response too large"}]})");
}

}  // namespace
}  // namespace gqlserver::transport

namespace gqlserver::transport {
namespace {

// Two operation threads: costly operations take one, cheap ones have the
// other.
class LanesFixture : public ServerFixture {
 protected:
  LanesFixture() { options_.operation_threads = 2; }

  // Polls `done` for up to 10 s.
  template <typename Pred>
  static bool WaitFor(Pred done) {
    return AwaitState(done);
  }

  websocket::stream<asio::ip::tcp::socket> Init(const std::string& protocol) {
    auto ws = Connect(protocol);
    ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
    EXPECT_EQ(Read(ws), R"({"type":"connection_ack"})");
    if (protocol == "graphql-ws") {
      EXPECT_EQ(Read(ws), R"({"type":"ka"})");
    }
    return ws;
  }

  // A costly operation that holds the costly lane until released.
  std::thread Hold() {
    std::thread holder([this] { Exchange(server_->port(), Post("pricey slow")); });
    EXPECT_TRUE(WaitFor([&] { return processor_.slow_started.load() == 1; }));
    return holder;
  }
};

// A crowd of costly operations holds up no cheap one: they take all the
// threads but one.
TEST_F(LanesFixture, CostlyOperationsLeaveACheapLane) {
  std::vector<std::thread> crowd;
  for (int i = 0; i < 3; ++i) {
    crowd.emplace_back([this] { Exchange(server_->port(), Post("pricey slow")); });
  }
  ASSERT_TRUE(WaitFor([&] { return processor_.slow_started.load() >= 1; }));
  auto quick = Exchange(server_->port(), Post("{ q }"));
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body(), R"({"data":{"n":1}})");
  auto ws = Subscribed("q", "{ q }");
  EXPECT_EQ(Read(ws), R"({"id":"q","type":"next","payload":{"data":{"n":1}}})");
  EXPECT_EQ(Read(ws), R"({"id":"q","type":"complete"})");
  EXPECT_EQ(processor_.slow_done.load(), 0) << "a cheap query waited for costly ones";
  EXPECT_EQ(processor_.slow_started.load(), 1);
  processor_.release = true;
  for (auto& t : crowd) t.join();
  EXPECT_EQ(processor_.slow_done.load(), 3);
}

// Work nobody waits for is dropped before it starts: the operations of
// clients that closed their connections, and those a client stopped or
// replaced (with either subprotocol's rules for a repeated id).
TEST_F(LanesFixture, OperationsNobodyWaitsForNeverRun) {
  std::thread holder = Hold();
  for (int i = 0; i < 5; ++i) {
    asio::ip::tcp::socket gone(client_io_);
    gone.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
    asio::write(gone, asio::buffer(Post("pricey slow")));
  }
  {
    auto ws = Init("graphql-transport-ws");
    for (int i = 0; i < 5; ++i) {
      ws.write(asio::buffer(R"({"id":"c)" + std::to_string(i) +
                            R"(","type":"subscribe","payload":{"query":"pricey slow"}})"));
    }
    ws.write(
        asio::buffer(std::string(R"({"id":"b","type":"subscribe","payload":{"query":"block"}})")));
    ASSERT_TRUE(WaitFor([&] { return processor_.block_starts.load() == 1; }));
    ws.next_layer().close();
  }
  ASSERT_TRUE(WaitStopped(1)) << "the closed session did not end";

  auto old = Init("graphql-ws");
  auto ws = Init("graphql-transport-ws");
  for (int i = 0; i < 50; ++i) {
    old.write(asio::buffer(
        std::string(R"({"id":"r","type":"start","payload":{"query":"pricey slow"}})")));
    ws.write(asio::buffer(
        std::string(R"({"id":"s","type":"subscribe","payload":{"query":"pricey slow"}})")));
    ws.write(asio::buffer(std::string(R"({"id":"s","type":"complete"})")));
  }
  // Both sessions have taken every message.
  old.write(asio::buffer(std::string(R"({"id":"q","type":"start","payload":{"query":"{ q }"}})")));
  EXPECT_EQ(Read(old), R"({"id":"q","type":"data","payload":{"data":{"n":1}}})");
  EXPECT_EQ(Read(old), R"({"id":"q","type":"complete"})");
  ws.write(asio::buffer(std::string(R"({"type":"ping"})")));
  EXPECT_EQ(Read(ws), R"({"type":"pong"})");

  processor_.release = true;
  holder.join();
  // The last start of "r" replaced the others and runs.
  EXPECT_EQ(Read(old), R"({"id":"r","type":"data","payload":{"data":{"slow":true}}})");
  EXPECT_EQ(Read(old), R"({"id":"r","type":"complete"})");
  // Behind all of them in the costly lane.
  auto probe = Exchange(server_->port(), Post("pricey { q }"));
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->body(), R"({"data":{"n":1}})");
  EXPECT_EQ(processor_.slow_started.load(), 2) << "the holder and the last \"r\" alone";
}

// A large message is parsed on an operation thread, not on the I/O thread
// that serves other connections: with both operation threads held, it waits,
// and another connection is served meanwhile.
TEST_F(LanesFixture, LargeMessagesAreParsedOffTheIoThread) {
  std::thread holder = Hold();
  std::thread cheap([this] { Exchange(server_->port(), Post("slow")); });
  ASSERT_TRUE(WaitFor([&] { return processor_.slow_started.load() == 2; }));
  auto big = Init("graphql-transport-ws");
  big.write(
      asio::buffer(R"({"type":"ping","payload":{"pad":")" + std::string(1u << 20, 'p') + "\"}}"));
  auto other = Init("graphql-transport-ws");
  other.write(asio::buffer(std::string(R"({"type":"ping"})")));
  EXPECT_EQ(Read(other), R"({"type":"pong"})");
  EXPECT_EQ(big.next_layer().available(), 0u) << "the large ping was parsed at once";
  processor_.release = true;
  EXPECT_EQ(Read(big), R"({"type":"pong"})");
  holder.join();
  cheap.join();
}

// An operation id is at most 1 KiB.
TEST_F(ServerFixture, OperationIdsAreBounded) {
  const std::string longest(kMaxOperationId, 'i'), longer(kMaxOperationId + 1, 'i');
  auto ws = Subscribed(longest, "{ q }");
  EXPECT_EQ(Read(ws), R"({"id":")" + longest + R"(","type":"next","payload":{"data":{"n":1}}})");
  EXPECT_EQ(Read(ws), R"({"id":")" + longest + R"(","type":"complete"})");
  ws.write(
      asio::buffer(R"({"id":")" + longer + R"(","type":"subscribe","payload":{"query":"{ q }"}})"));
  auto reason = ReadClose(ws);
  EXPECT_EQ(reason.code, 4400);
  EXPECT_EQ(reason.reason, "Invalid message received");

  auto old = Connect("graphql-ws");
  old.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
  EXPECT_EQ(Read(old), R"({"type":"connection_ack"})");
  EXPECT_EQ(Read(old), R"({"type":"ka"})");
  old.write(
      asio::buffer(R"({"id":")" + longer + R"(","type":"start","payload":{"query":"{ q }"}})"));
  EXPECT_EQ(
      Read(old),
      R"({"type":"connection_error","payload":{"message":"operation id longer than 1024 bytes"}})");
}

// The old protocol names an unknown message type in its connection_error,
// quoting only the head of a long one.
TEST_F(ServerFixture, UnknownMessageTypesAreQuotedToABound) {
  auto old = Connect("graphql-ws");
  old.write(asio::buffer(std::string(R"({"type":"nope"})")));
  EXPECT_EQ(Read(old),
            R"({"type":"connection_error","payload":{"message":"unexpected message nope"}})");
  const std::string type(1 << 20, 't');
  old.write(asio::buffer(R"({"type":")" + type + R"("})"));
  std::string got = Read(old);
  EXPECT_TRUE(got == R"({"type":"connection_error","payload":{"message":"unexpected message )" +
                         std::string(4096, 't') + R"x(… (1048576 bytes)"}})x")
      << got.size() << " bytes: " << got.substr(0, 100);
}

// Answers that do not fit beside what the client has yet to take wait for
// it to take that: a client that reads gets each in turn.
class MidQueueFixture : public ServerFixture {
 protected:
  MidQueueFixture() { options_.max_queued_bytes = 40u << 20; }  // less than two answers of "big"
};

TEST_F(MidQueueFixture, AClientThatReadsGetsAnswersPastTheBoundInTurn) {
  auto ws = Subscribed("a", "big");
  ws.read_message_max(64u << 20);
  ws.write(asio::buffer(std::string(R"({"id":"b","type":"subscribe","payload":{"query":"big"}})")));
  size_t answers = 0, completes = 0;
  for (int i = 0; i < 4; ++i) {
    std::string m = Read(ws);
    if (m.size() > (24u << 20)) ++answers;
    if (m.ends_with(R"(","type":"complete"})")) ++completes;
  }
  EXPECT_EQ(answers, 2u);
  EXPECT_EQ(completes, 2u);
}

}  // namespace
}  // namespace gqlserver::transport
