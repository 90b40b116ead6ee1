#include "httpd/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "httpd/testing.h"

namespace httpd {
namespace {

namespace websocket = beast::websocket;
using testclient::Exchange;
using testclient::PostBody;
using namespace std::chrono_literals;

// The route of the tests' server, a stand-in for what it serves: a JSON POST
// of the query "{ q }" is answered {"data":{"n":1}}, any other request 400
// (both kept alive as the request asks); a WebSocket upgrade is accepted and
// answers each "connection_init" message with "connection_ack" until the
// client goes.
asio::awaitable<bool> Answer(Stream& stream, Request& req) {
  if (websocket::is_upgrade(req)) {
    websocket::stream<asio::ip::tcp::socket&> ws(stream.socket());
    std::string protocol(req[http::field::sec_websocket_protocol]);
    ws.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
      if (!protocol.empty()) res.set(http::field::sec_websocket_protocol, protocol);
    }));
    beast::error_code ec;
    co_await ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    while (!ec) {
      beast::flat_buffer message;
      co_await ws.async_read(message, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || beast::buffers_to_string(message.data()) != R"({"type":"connection_init"})") {
        continue;
      }
      std::string ack = R"({"type":"connection_ack"})";
      co_await ws.async_write(asio::buffer(ack), asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return false;
  }
  bool query = req.body() == R"({"query":"{ q }"})";
  HttpResponse res(query ? http::status::ok : http::status::bad_request, req.version());
  res.set(http::field::content_type, "application/json");
  res.keep_alive(req.keep_alive());
  res.body() = query ? R"({"data":{"n":1}})" : R"({"errors":[{"message":"not the query"}]})";
  res.prepare_payload();
  co_return co_await WriteHttpResponse(stream, req, std::move(res));
}

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testclient::ServedOnThread>(Answer, 64u << 20, limits_);
  }

  websocket::stream<asio::ip::tcp::socket> Connect(const std::string& protocol) {
    return testclient::OpenWebSocket(client_io_, server_->port(), protocol);
  }

  static std::string Read(websocket::stream<asio::ip::tcp::socket>& ws) {
    return testclient::ReadMessage(ws);
  }

  ServerLimits limits_;
  asio::io_context client_io_;
  std::unique_ptr<testclient::ServedOnThread> server_;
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

std::string Post(std::string_view query) {
  return PostBody(R"({"query":")" + std::string(query) + "\"}");
}

std::string Chunked(std::string_view trailer) {
  const std::string body = R"({"query":"{ q }"})";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return "POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
         std::string(size) + "\r\n" + body + "\r\n0\r\n" + std::string(trailer) + "\r\n";
}

// Once Close returns the port takes no connection, even while the thread
// that accepts is busy (or is stopped next, as the development server does):
// the kernel must not complete handshakes that nobody will serve.
TEST_F(ServerFixture, AClosedServerRefusesConnectionsAtOnce) {
  std::promise<void> held, release;
  auto released = release.get_future().share();
  asio::post(server_->io(), [&held, released] {
    held.set_value();
    released.wait();
  });
  held.get_future().wait();
  const unsigned short port = server_->port();
  server_->Close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int error = errno;
  ::close(fd);
  release.set_value();
  EXPECT_EQ(rc, -1) << "a connection was taken after Close";
  EXPECT_EQ(error, ECONNREFUSED);
}

// Trailers count against the header limit, and a field too large to hold is
// answered, not thrown out of the server.
TEST_F(ServerFixture, TrailersAreBoundedLikeHeaders) {
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "X-T" + std::to_string(i) + ": 1234567\r\n";
  struct Case {
    std::string name;
    std::string trailer;
    unsigned status;
  } cases[] = {
      {"small trailer", "X-Check: ok\r\n", 200},
      {"field of 65,533 bytes", "X: " + std::string(65533, 'a') + "\r\n", 431},
      {"field of 65,534 bytes", "X: " + std::string(65534, 'a') + "\r\n", 431},
      {"10,000 fields", many, 431},
      {"4 MiB field", "X: " + std::string(4u << 20, 'a') + "\r\n", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Exchange(server_->port(), Chunked(c.trailer));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), c.status);
    if (c.status == 431) {
      EXPECT_EQ(res->body(), R"({"errors":[{"message":"request header fields too large"}]})");
    }
  }
  auto res = Exchange(server_->port(), Chunked(""));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), R"({"data":{"n":1}})");
}

// Reading from bytes gives what a connection reads from its socket, however
// the bytes arrive.
TEST(ReadRequestTest, ReadsOrRefusesAsAConnectionDoes) {
  for (size_t piece : {0, 1, 7}) {
    SCOPED_TRACE(piece);
    auto read = ReadRequest(Chunked("X-Check: ok\r\n"), 1 << 20, piece);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->body(), R"({"query":"{ q }"})");
    EXPECT_EQ((*read)["X-Check"], "ok");
    // The header limit counts every byte from the request line to the empty
    // line that ends the header.
    auto header_of = [](size_t total) {
      std::string head = "GET /q HTTP/1.1\r\nHost: x\r\nX: ";
      return head + std::string(total - head.size() - 4, 'a') + "\r\n\r\n";
    };
    EXPECT_TRUE(ReadRequest(header_of(64 * 1024), 1 << 20, piece));
    struct Case {
      std::string request;
      std::optional<http::status> status;
    } cases[] = {
        {Chunked("X: " + std::string(65534, 'a') + "\r\n"),
         http::status::request_header_fields_too_large},
        {"POST /q HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
         http::status::request_header_fields_too_large},
        {header_of(64 * 1024 + 1), http::status::request_header_fields_too_large},
        {"BAD REQUEST\r\n\r\n", http::status::bad_request},
        {"GET /q HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", http::status::bad_request},
        {Chunked("").substr(0, 60), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
      auto refused = ReadRequest(c.request, 1 << 20, piece);
      ASSERT_FALSE(refused) << c.request.substr(0, 40);
      EXPECT_EQ(refused.error().status, c.status) << c.request.substr(0, 40);
    }
    auto large = ReadRequest(Chunked(""), 4, piece);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().status, http::status::payload_too_large);
  }
}

// Requests that cannot be read get an answer before the connection closes.
TEST_F(ServerFixture, UnreadableRequestsAreAnswered) {
  struct Case {
    std::string request;
    unsigned status;
  } cases[] = {
      {"POST /query HTTP/1.1\r\nHost: x\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"GET /query HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", 400},
      {"BAD REQUEST\r\n\r\n", 400},
      {"GET /query HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      {"POST /query HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999\r\n\r\n", 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    auto res = Exchange(server_->port(), c.request);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), c.status);
    EXPECT_FALSE(res->keep_alive());
  }
}

class ServerLimitsFixture : public ServerFixture {
 protected:
  ServerLimitsFixture() { limits_.max_buffered_body_bytes = 1u << 20; }

  asio::ip::tcp::socket Open(std::string_view bytes = "") {
    asio::ip::tcp::socket s(client_io_);
    s.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
    if (!bytes.empty()) asio::write(s, asio::buffer(bytes));
    return s;
  }
};

std::string Header(size_t length) {
  return "POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Connection: close\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// Stalled bodies hold a bounded share of memory: past it, large bodies are
// refused at once, and small requests are still served.
TEST_F(ServerLimitsFixture, StalledBodiesAreBoundedInTotal) {
  auto stalled = Open(Header(900'000) + std::string(1000, ' '));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string large = Header(200'000) + std::string(200'000, ' ');
  auto busy = Exchange(server_->port(), large);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->result_int(), 503);
  EXPECT_EQ(
      busy->body(),
      R"({"errors":[{"message":"too many request bytes waiting to be read; try again later"}]})");
  auto small = Exchange(server_->port(), Post("{ q }"));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body(), R"({"data":{"n":1}})");
  // The stalled client's share comes back when it leaves.
  stalled.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto again = Exchange(server_->port(), large);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->result_int(), 400);  // read whole: the body is no JSON
}

// What is held for clients that do not read is bounded per connection and
// in total; a client past its share is refused or dropped at once (the

class ConnectionCapFixture : public ServerLimitsFixture {
 protected:
  ConnectionCapFixture() { limits_.max_connections = 2; }
};

TEST_F(ConnectionCapFixture, ConnectionsPastTheCapAreAnsweredAtOnce) {
  // Each with a body on its way: neither waits for a header, so neither
  // gives way.
  auto a = Open(Header(1000) + "{");
  auto b = Open(Header(1000) + "{");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto refused = Exchange(server_->port(), Post("{ q }"));  // the third
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 503);
  EXPECT_EQ(refused->body(), R"({"errors":[{"message":"too many open connections"}]})");
  a.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto served = Exchange(server_->port(), Post("{ q }"));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->result_int(), 200);
}

// What the server sends until it closes the connection; nullopt when it has
// not closed it within 5 s (a server that never gives up fails the test
// rather than hanging it).
std::optional<std::string> UntilClosed(asio::ip::tcp::socket& s) {
  timeval patience{5, 0};
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string got;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::recv(s.native_handle(), chunk, sizeof chunk, 0);
    if (n == 0) return got;
    if (n < 0) return errno == ECONNRESET ? std::optional(got) : std::nullopt;
    got.append(chunk, n);
  }
}

class HeaderTimeoutFixture : public ServerLimitsFixture {
 protected:
  HeaderTimeoutFixture() { limits_.header_timeout = std::chrono::milliseconds(100); }
};

// Connections that send no header, or never finish one, are closed once the
// header's time is up; an answer starts the next request's time afresh.
TEST_F(HeaderTimeoutFixture, StalledHeadersAreGivenUp) {
  auto silent = Open();
  auto partial = Open("GET /query?query=%7B%20q%20%7D HTTP/1.1\r\nHost: x\r\nAcc");
  EXPECT_EQ(UntilClosed(silent), "");
  EXPECT_EQ(UntilClosed(partial), "");
  // A connection kept alive past its answer is given up the same way.
  Request keep = Make(http::verb::post, "/query", R"({"query":"{ q }"})");
  keep.set(http::field::host, "x");
  std::ostringstream out;
  out << keep;
  auto kept = Open(out.str());
  auto answered = UntilClosed(kept);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->starts_with("HTTP/1.1 200")) << *answered;
  auto served = Exchange(server_->port(), Post("{ q }"));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->result_int(), 200);
}

class GiveWayFixture : public ServerLimitsFixture {
 protected:
  GiveWayFixture() {
    limits_.max_connections = 2;
    limits_.header_timeout = std::chrono::hours(1);
  }
};

// With the table full, the connection that has waited longest for a header
// gives way to a new one; connections at work (a WebSocket, a body on its
// way) never do.
TEST_F(GiveWayFixture, IdleConnectionsGiveWayWhenTheTableIsFull) {
  auto ws = Connect("graphql-transport-ws");
  auto idle = Open();
  auto served = Exchange(server_->port(), Post("{ q }"));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->result_int(), 200);
  char byte;
  beast::error_code ec;
  asio::read(idle, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
  EXPECT_EQ(Read(ws), R"({"type":"connection_ack"})");

  auto body = Open(Header(1000) + "{");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto refused = Exchange(server_->port(), Post("{ q }"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 503);
}

class BodySilenceFixture : public ServerLimitsFixture {
 protected:
  BodySilenceFixture() { limits_.body_silence = std::chrono::milliseconds(300); }
};

// A body that goes silent is given up at its bound, wherever it stalls (in
// its first bytes, or in a chunk); one that keeps moving, however slowly,
// is read whole and answered.
TEST_F(BodySilenceFixture, StalledBodiesAreGivenUp) {
  auto stalled = Open(Header(1000) + "{");
  auto chunked = Open(
      "POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"qu");
  EXPECT_EQ(UntilClosed(stalled), "");
  EXPECT_EQ(UntilClosed(chunked), "");

  const std::string body = R"({"query":"{ q }"})";
  auto slow = Open(Header(body.size()));
  // Each byte comes well within the bound, the whole body well past it.
  for (char c : body) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    asio::write(slow, asio::buffer(&c, 1));
  }
  auto answered = UntilClosed(slow);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->starts_with("HTTP/1.1 200")) << *answered;
}

class StalledBodiesFixture : public ServerLimitsFixture {
 protected:
  StalledBodiesFixture() { limits_.body_silence = std::chrono::milliseconds(200); }
};

// More clients than the table holds, each stalling a body, hold it full only
// until their bodies' silence is up: the page and the app get in again while
// the clients still hold their sockets open.
TEST_F(StalledBodiesFixture, StalledBodiesDoNotLockThePageOut) {
  constexpr size_t kClients = 1030;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 4 * kClients) GTEST_SKIP() << "too few file descriptors";
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  rlimit raised = saved;
  raised.rlim_cur = std::max<rlim_t>(saved.rlim_cur, 4 * kClients);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

  std::vector<asio::ip::tcp::socket> stalled;
  stalled.reserve(kClients);
  for (size_t i = 0; i < kClients; ++i) stalled.push_back(Open(Header(1000) + "{"));
  // Those past the table are refused at once, the others closed unanswered.
  for (auto& s : stalled) {
    auto got = UntilClosed(s);
    ASSERT_TRUE(got) << "a stalled body kept its connection";
    if (!got->empty()) {
      EXPECT_NE(got->find("too many open connections"), std::string::npos);
    }
  }
  auto served = Exchange(server_->port(), Post("{ q }"));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->result_int(), 200);
}

class RefusalTimeoutFixture : public ServerLimitsFixture {
 protected:
  RefusalTimeoutFixture() {
    limits_.max_connections = 2;
    limits_.body_silence = std::chrono::hours(1);
    limits_.refusal_timeout = std::chrono::milliseconds(100);
  }

  // Whether a probe is served within 5 s; it is refused while the table is
  // full.
  bool Served() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      auto res = Exchange(server_->port(), Post("{ q }"));
      if (res && res->result_int() == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// A refused request's connection leaves the table within the refusal's
// time, though its client neither sends the rest nor closes (the drain
// after the answer used to wait for it).
TEST_F(RefusalTimeoutFixture, ARefusedClientThatStallsLeavesTheTable) {
  // Holds the bodies' budget and one of the two places.
  auto holding = Open(Header(900'000) + std::string(1000, ' '));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto busy = Open(Header(200'000) + "{");
  auto answered = UntilClosed(busy);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->starts_with("HTTP/1.1 503")) << *answered;
  EXPECT_NE(answered->find("too many request bytes waiting to be read"), std::string::npos);
  EXPECT_TRUE(Served()) << "the refused connection kept its place";
  // A body over the request limit the same way.
  auto large = Open(Header(size_t{1} << 30) + "{");
  answered = UntilClosed(large);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->starts_with("HTTP/1.1 413")) << *answered;
  EXPECT_TRUE(Served()) << "the refused connection kept its place";
}

// Out of file descriptors, a waiting client is closed at once (it used to
// wait in the backlog while the accept loop spun), and the server serves
// again once descriptors are free.
TEST_F(ServerFixture, RunningOutOfDescriptorsClosesNewClients) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtime needs descriptors of its own (UBSan's type check
  // probes memory through a pipe), and this test leaves none: a false report.
  GTEST_SKIP() << "needs a process without sanitizers";
#endif
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  int probe = ::dup(0);  // the lowest free descriptor
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit low = saved;
  low.rlim_cur = probe;  // none left for the server
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server_->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval wait{5, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte;
  ssize_t n = ::recv(client, &byte, 1, 0);
  int err = errno;
  ::close(client);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(n, 0) << "the server should close the connection, recv: " << std::strerror(err);
  // The first client after the shortage may still be shed.
  std::optional<http::response<http::string_body>> res;
  for (int i = 0; i < 3 && !res; ++i) res = Exchange(server_->port(), Post("{ q }"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  EXPECT_EQ(res->body(), R"({"data":{"n":1}})");
}

using Client = testclient::RawConnection;

// A server with the shipped limits whose timers run on the test's clock.
class ServerTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ =
        std::make_unique<testclient::ServedOnThread>(Answer, 64u << 20, ServerLimits{}, &clock_);
  }

  void Advance(base::Clock::duration d) { server_->Advance(d); }

  base::TimerTestClock clock_;
  std::unique_ptr<testclient::ServedOnThread> server_;
};

// A request header has 5 s to arrive, counted from when the server began to
// wait for it: bytes of a header that trickle in do not prolong it, and an
// answer on a connection kept alive starts the next request's 5 s.
TEST_F(ServerTimers, ARequestHeaderHasFiveSeconds) {
  Client silent(server_->port());
  Client partial(server_->port());
  Client kept(server_->port());
  Advance(0s);  // accepted, and the waits for their headers begun
  Advance(2s);
  partial.Send("GET /query HTTP/1.1\r\nHost: x\r\nAcc");
  kept.Send("GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n");
  Advance(0s);
  EXPECT_TRUE(kept.Head().starts_with("HTTP/1.1 ")) << "not answered";
  // The answer may reach the client before the server has seen its write
  // done, which is when the next header's 5 s begin: let it see that before
  // the clock moves on.
  Advance(0s);
  Advance(3s - 1ms);
  EXPECT_FALSE(silent.Ended(0ms)) << "closed before 5 s";
  EXPECT_FALSE(partial.Ended(0ms)) << "closed before 5 s";
  Advance(1ms);
  EXPECT_TRUE(silent.Ended(5s));
  EXPECT_TRUE(partial.Ended(5s));
  Advance(2s - 1ms);
  EXPECT_FALSE(kept.Ended(0ms)) << "closed before 5 s after its answer";
  Advance(1ms);
  EXPECT_TRUE(kept.Ended(5s));
}

}  // namespace
}  // namespace httpd
