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

Request Get(std::string target) {
  Request req(http::verb::get, target, 11);
  return req;
}

TEST(ServerTest, LongestPatternWinsAndPathsAreCleaned) {
  ServeMux mux;
  auto text = [](std::string body) {
    return [body](const Request& req) { return TextResponse(req, http::status::ok, body); };
  };
  mux.Handle("/", text("root"));
  mux.Handle("/assets/", text("assets"));
  mux.Handle("/assets/deep/", text("deep"));
  mux.Handle("/query", text("query"));
  struct Case {
    const char* target;
    const char* body;
  } cases[] = {{"/", "root"},       {"/query", "query"},        {"/query?x=1", "query"},
               {"/query/", "root"}, {"/queryx", "root"},        {"/assets/a.js", "assets"},
               {"/assets", "root"}, {"/assets/deep/x", "deep"}, {"/%61ssets/a.js", "assets"}};
  for (const Case& c : cases) EXPECT_EQ(mux.Respond(Get(c.target)).body(), c.body) << c.target;
  HttpResponse moved = mux.Respond(Get("/assets/../query?x=1"));
  EXPECT_EQ(moved.result(), http::status::moved_permanently);
  EXPECT_EQ(moved[http::field::location], "/query?x=1");
  EXPECT_EQ(mux.Respond(Get("//assets/a.js"))[http::field::location], "/assets/a.js");
}

// A clean-up redirect names a path on this server, encoded again: nothing of
// the request can add a header or point the browser at another host.
TEST(ServerTest, RedirectsStayOnThisServer) {
  ServeMux mux;
  mux.Handle("/", [](const Request& req) { return TextResponse(req, http::status::ok, ""); });
  struct Case {
    std::string target;
    std::string location;
  } cases[] = {
      {"/x/../%0d%0aSet-Cookie:%20sid=attacker;%20Domain=localhost;%20Path=/",
       "/%0D%0ASet-Cookie%3A%20sid=attacker;%20Domain=localhost;%20Path=/"},
      {"/x/../%0d%0a%0d%0a<b>", "/%0D%0A%0D%0A%3Cb%3E"},
      {"/%5cevil.example/.", "/%5Cevil.example"},
      {"/%2f/evil.example/.", "/evil.example"},
      {"//evil.example/.", "/evil.example"},
      {"/a/../b%2525?x=%0d\x7f\xff\"", "/b%2525?x=%0d%7F%FF%22"},
  };
  for (const Case& c : cases) {
    HttpResponse moved = mux.Respond(Get(c.target));
    EXPECT_EQ(moved.result(), http::status::moved_permanently) << c.target;
    EXPECT_EQ(moved[http::field::location], c.location) << c.target;
  }
  EXPECT_TRUE(SafeHeaderValue("Content-Type,\tX-Custom"));
  for (std::string bad :
       {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f")}) {
    EXPECT_FALSE(SafeHeaderValue(bad)) << bad;
  }
}

TEST(ServerTest, FilesRangesAndFolders) {
  static const assets::EmbeddedFile files[] = {{"spa/assets/a.js", "0123456789"},
                                               {"spa/assets/b.css", "b"},
                                               {"spa/assets/img/c.svg", "<svg/>"}};
  assets::FileTree tree(files);
  HttpResponse js = ServeFile(Get("/assets/a.js"), tree, "spa");
  EXPECT_EQ(js.result(), http::status::ok);
  EXPECT_EQ(js[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_EQ(js.body(), "0123456789");
  EXPECT_EQ(ServeFile(Get("/assets/b.css"), tree, "spa")[http::field::content_type],
            "text/css; charset=utf-8");

  Request ranged = Get("/assets/a.js");
  ranged.set(http::field::range, "bytes=2-4");
  HttpResponse part = ServeFile(ranged, tree, "spa");
  EXPECT_EQ(part.result(), http::status::partial_content);
  EXPECT_EQ(part.body(), "234");
  EXPECT_EQ(part[http::field::content_range], "bytes 2-4/10");
  ranged.set(http::field::range, "bytes=-3");
  EXPECT_EQ(ServeFile(ranged, tree, "spa").body(), "789");

  HttpResponse listing = ServeFile(Get("/assets/"), tree, "spa");
  EXPECT_EQ(listing.result(), http::status::ok);
  EXPECT_THAT(listing.body(), ::testing::HasSubstr("<a href=\"img/\">img/</a>"));
  HttpResponse folder = ServeFile(Get("/assets/img"), tree, "spa");
  EXPECT_EQ(folder.result(), http::status::moved_permanently);
  EXPECT_EQ(folder[http::field::location], "img/");

  HttpResponse missing = ServeFile(Get("/vite.svg"), tree, "spa");
  EXPECT_EQ(missing.result(), http::status::not_found);
  EXPECT_EQ(missing.body(), "404 page not found\n");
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
    co_return TextResponse(req, http::status::ok, "late\n");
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
