#include "internal/server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <thread>

#include "internal/appdevsession/repository.h"
#include "internal/appdevsession/testing.h"
#include "internal/graphql/schema.h"

namespace quorvel::server {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using httpd::HttpResponse;
using httpd::Request;
using httpd::ServeMux;
using httpd::Stream;

TEST(ServerTest, HostsAndOrigins) {
  for (const char* host : {"localhost:7001", "LocalHost:7001", "127.0.0.1:7001", "[::1]:7001"}) {
    EXPECT_TRUE(AllowedHost(host, "7001")) << host;
    EXPECT_TRUE(AllowedOrigin(std::string("http://") + host, "7001")) << host;
  }
  for (const char* host : {"localhost", "localhost:7002", "evil.example:7001", "", "127.0.0.2:7001",
                           "localhost:7001.evil.example", "[::1]"}) {
    EXPECT_FALSE(AllowedHost(host, "7001")) << host;
  }
  for (const char* origin : {"https://localhost:7001", "http://localhost:7001/", "null", "",
                             "http://evil.example", "localhost:7001"}) {
    EXPECT_FALSE(AllowedOrigin(origin, "7001")) << origin;
  }
}

// A port that was free a moment ago.
std::string FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return std::to_string(a.local_endpoint().port());
}

TEST(ServerTest, CloseDoesNotWaitForARequestInFlight) {
  std::string port = FreePort();
  auto mux = std::make_shared<ServeMux>();
  std::promise<void> started;
  std::atomic<bool> finished = false;
  mux->HandleAsync("/slow", [&](const Request& req) -> asio::awaitable<HttpResponse> {
    started.set_value();
    asio::steady_timer slow(co_await asio::this_coro::executor, std::chrono::seconds(30));
    co_await slow.async_wait(asio::use_awaitable);
    finished = true;
    co_return httpd::TextResponse(req, http::status::ok, "late\n");
  });
  DevServer server(port, mux);
  ASSERT_TRUE(server.ListenAndServe());
  asio::io_context io;
  asio::ip::tcp::socket client(io);
  client.connect(
      {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
  std::string request = "GET /slow HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n";
  asio::write(client, asio::buffer(request));
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  server.Close();
  EXPECT_FALSE(finished);
  // The connection is closed, unanswered (a read that waits fails the test).
  timeval limit{10, 0};
  ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  boost::system::error_code ec;
  client.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

// A client of the test's own: sends one request and reads no more than the
// status line, so that the rest of the answer waits in the server.
class UnreadClient {
 public:
  UnreadClient(asio::io_context& io, const std::string& port, const std::string& body)
      : socket_(io) {
    socket_.connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
    timeval limit{30, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request =
        "POST /query HTTP/1.1\r\nHost: localhost:" + port +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    asio::write(socket_, asio::buffer(request));
  }
  // "HTTP/1.1 200", or what came before the connection failed.
  std::string Status() {
    std::string status(12, '\0');
    boost::system::error_code ec;
    size_t n = asio::read(socket_, asio::buffer(status), ec);
    status.resize(n);
    return status;
  }

 private:
  asio::ip::tcp::socket socket_;
};

// Answers of the API that clients do not take count against what all
// connections may hold (256 MiB): of five answers of 60 MiB that nobody
// reads, four are held and one is refused, until the others are gone.
TEST(ServerTest, UnreadAnswersOfTheApiStayWithinTheBudget) {
  ASSERT_TRUE(quorvel::graphql::Init());
  appdevsession::InMemoryAppSessionRepository store;
  std::string html(4u << 20, 'x');
  ASSERT_TRUE(store.Create(appdevsession::testing::MustParseApp(
      R"([{"name": "h", "label": "H", "type": "html", "default": ")" + html + R"("}])")));
  std::string port = FreePort();
  auto server = CreateServer(port, store, appdevsession::NewAppSessionService(store), {}, "/query",
                             "/playground");
  ASSERT_TRUE(server->ListenAndServe());
  std::string query = R"({"query":"{ toolSession(id: \"0\") {)";
  for (int i = 0; i < 15; ++i) {
    query += " a" + std::to_string(i) + ": allElements { ... on HTMLElement { html } }";
  }
  query += R"( } }"})";

  asio::io_context io;
  std::vector<std::unique_ptr<UnreadClient>> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<UnreadClient>(io, port, query));
  std::vector<std::string> statuses;
  for (auto& c : clients) statuses.push_back(c->Status());
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"HTTP/1.1 200", "HTTP/1.1 200", "HTTP/1.1 200",
                                                "HTTP/1.1 200", "HTTP/1.1 503"}));

  // Once those clients have gone, their share is free again.
  clients.clear();
  std::string status;
  for (int i = 0; i < 50 && status != "HTTP/1.1 200"; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = UnreadClient(io, port, query).Status();
  }
  EXPECT_EQ(status, "HTTP/1.1 200");
  server->Close();
}

}  // namespace
}  // namespace quorvel::server
