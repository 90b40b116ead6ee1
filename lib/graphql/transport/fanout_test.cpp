// Subscribers of one operation to one event share its written response,
// through the real server, executor and WebSocket transport.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "graphql/broadcaster.h"
#include "graphql/internal/pool.h"
#include "graphql/resolvers.h"
#include "graphql/server.h"
#include "graphql/transport/handler.h"
#include "httpd/testing.h"

namespace gqlserver::transport {
namespace {

using httpd::HttpServer;
using httpd::Request;
using httpd::Stream;

namespace http = beast::http;
namespace websocket = beast::websocket;
using WebSocket = websocket::stream<asio::ip::tcp::socket>;

constexpr char kSchema[] = R"(
type Query { x: Int }
type Subscription { events(tag: String): Event! }
type Event { n: Int! label(suffix: String = ""): String! fail: String big(size: Int!): String! }
)";

class FanOutTest : public testing::Test {
 protected:
  void SetUp() override {
    auto schema = LoadSchema(std::vector<Source>{{"fanout.graphql", kSchema}});
    ASSERT_TRUE(schema) << schema.error().Text();
    exec_ = std::make_unique<ResolverSchema>(*schema);
    using P = ResolveParams;
    exec_->Resolve("Event", "label", [this](const P& p) -> base::Expected<RawValue> {
      ++labels_;
      return RawValue::String("L" + std::to_string(p.source.Get("n")->integer) +
                              p.args.Get("suffix")->text);
    });
    exec_->Resolve("Event", "big", [](const P& p) -> base::Expected<RawValue> {
      return RawValue::String(std::string(p.args.Get("size")->integer, 'x'));
    });
    exec_->Resolve("Event", "fail", [](const P& p) -> base::Expected<RawValue> {
      return base::Fail("bad " + std::to_string(p.source.Get("n")->integer));
    });
    exec_->Subscribe("events", [this](const P&) -> base::Expected<EventSource> {
      // Counted open from here until the server drops every copy of its
      // functions, which is when the broadcaster lets it go.
      struct Open {
        FanOutTest* test;
        EventSource source;
        ~Open() {
          source = {};
          std::lock_guard lock(test->open_mu_);
          --test->open_;
          test->open_cv_.notify_all();
        }
      };
      auto open = std::make_shared<Open>(this, broadcaster_.Subscribe());
      {
        std::lock_guard lock(open_mu_);
        ++open_;
        open_cv_.notify_all();
      }
      return EventSource{
          [open](std::stop_token stop) { return open->source.next(stop); },
          [open](std::function<void()> ready) { open->source.on_ready(std::move(ready)); }};
    });
    server_ = std::make_unique<Server>(*exec_, ServerOptions{.pool = &pool_});
    handler_ = std::make_unique<Handler>(*server_, options_);
    http_ = std::make_unique<httpd::testclient::ServedOnThread>(
        [this](Stream& s, Request& r) { return handler_->Serve(s, r); }, handler_->body_limit());
  }
  void TearDown() override { http_->Stop(); }

  // A connection past its protocol's initialisation.
  WebSocket Connect(const std::string& protocol) {
    WebSocket ws(client_io_);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), http_->port()});
    ws.set_option(websocket::stream_base::decorator([protocol](websocket::request_type& req) {
      req.set(http::field::sec_websocket_protocol, protocol);
    }));
    ws.handshake("127.0.0.1", "/query");
    ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
    EXPECT_EQ(Read(ws), R"({"type":"connection_ack"})");
    if (protocol == "graphql-ws") {
      EXPECT_EQ(Read(ws), R"({"type":"ka"})");
    }
    return ws;
  }

  static void Subscribe(WebSocket& ws, const std::string& protocol, const std::string& id,
                        const std::string& payload) {
    std::string type = protocol == "graphql-ws" ? "start" : "subscribe";
    ws.write(asio::buffer(R"({"id":")" + id + R"(","type":")" + type + R"(","payload":)" + payload +
                          "}"));
  }

  static std::string Read(WebSocket& ws) {
    beast::flat_buffer b;
    ws.read(b);
    return beast::buffers_to_string(b.data());
  }

  void Publish(int64_t n) { broadcaster_.Publish(RawValue::Object({{"n", RawValue::Int(n)}})); }

  // Waits until `n` subscriptions are open.
  bool WaitSubscribers(size_t n) {
    std::unique_lock lock(open_mu_);
    return open_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_ == n; }) &&
           broadcaster_.size() == n;
  }

  std::mutex open_mu_;
  std::condition_variable open_cv_;
  size_t open_ = 0;  // subscriptions opened and not yet let go

  std::atomic<int> labels_{0};
  Broadcaster broadcaster_;
  WorkerPool pool_{2};
  std::unique_ptr<ResolverSchema> exec_;
  std::unique_ptr<Server> server_;
  Options options_;
  // Outlives the handler, whose threads post to its io_context.
  std::unique_ptr<httpd::testclient::ServedOnThread> http_;
  std::unique_ptr<Handler> handler_;
  asio::io_context client_io_;
};

// Subscribers of one operation over both subprotocols get the same bytes
// but for their ids, the errors included, from one run of the selection per
// event; one that completes or leaves does not disturb the others.
TEST_F(FanOutTest, SubscribersOfOneOperationShareOneWrittenPayload) {
  const std::string op = R"({"query":"subscription S { events { n label fail } }"})";
  struct Client {
    std::string protocol;
    WebSocket ws;
    std::vector<std::string> ids;
  };
  std::list<Client> clients;
  for (const char* protocol : {"graphql-transport-ws", "graphql-ws", "graphql-transport-ws"}) {
    clients.push_back(Client{protocol, Connect(protocol), {}});
    Client& c = clients.back();
    for (int i = 0; i < 4; ++i) {
      c.ids.push_back("s" + std::to_string(clients.size()) + "-" + std::to_string(i));
      Subscribe(c.ws, c.protocol, c.ids.back(), op);
    }
  }
  ASSERT_TRUE(WaitSubscribers(12));
  // The events' messages of each connection; those of different
  // subscriptions may come in any order.
  auto expect_events = [&](std::vector<int> events) {
    for (Client& c : clients) {
      std::string type = c.protocol == "graphql-ws" ? "data" : "next";
      std::vector<std::string> want, got;
      for (int n : events) {
        std::string payload = R"({"errors":[{"message":"bad )" + std::to_string(n) +
                              R"(","path":["events","fail"]}],"data":{"events":{"n":)" +
                              std::to_string(n) + R"(,"label":"L)" + std::to_string(n) +
                              R"(","fail":null}}})";
        for (const std::string& id : c.ids) {
          want.push_back(R"({"id":")" + id + R"(","type":")" + type + R"(","payload":)" + payload +
                         "}");
          got.push_back(Read(c.ws));
        }
      }
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
    }
  };
  Publish(1);
  expect_events({1});
  EXPECT_EQ(labels_.load(), 1);

  // One subscriber completes, one connection leaves.
  Client& first = clients.front();
  first.ws.write(asio::buffer(R"({"id":")" + first.ids[0] + R"(","type":"complete"})"));
  first.ids.erase(first.ids.begin());
  clients.erase(std::next(clients.begin()));  // closes its socket
  ASSERT_TRUE(WaitSubscribers(7));
  Publish(2);
  Publish(3);
  expect_events({2, 3});
  EXPECT_EQ(labels_.load(), 3);
}

// Subscriptions share only when document, operation and variables are the
// same: each case subscribes twice to one event and counts the runs.
TEST_F(FanOutTest, OnlyTheSameOperationShares) {
  const std::string two_ops =
      R"("subscription A { events { n label } } subscription B { events { n label } }")";
  const std::string with_var =
      R"("query":"subscription ($s: String) { events { n label(suffix: $s) } }")";
  struct Case {
    std::string name, first, second;
    int runs;
  } cases[] = {
      {"same", R"({"query":"subscription { events { n label } }"})",
       R"({"query":"subscription { events { n label } }"})", 1},
      {"other document", R"({"query":"subscription { events { n label } }"})",
       R"({"query":"subscription { events { label n } }"})", 2},
      {"other operation", R"({"operationName":"A","query":)" + two_ops + "}",
       R"({"operationName":"B","query":)" + two_ops + "}", 2},
      {"same variables", "{" + with_var + R"(,"variables":{"s":"a"}})",
       "{" + with_var + R"(,"variables":{"s":"a"}})", 1},
      {"other variables", "{" + with_var + R"(,"variables":{"s":"a"}})",
       "{" + with_var + R"(,"variables":{"s":"b"}})", 2},
      // The subscription's own argument picks the events, yet is a variable.
      {"other root argument", R"({"query":"subscription { events(tag: \"x\") { n label } }"})",
       R"({"query":"subscription { events(tag: \"y\") { n label } }"})", 2},
  };
  int64_t n = 0;
  auto ws = Connect("graphql-transport-ws");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    labels_ = 0;
    Subscribe(ws, "graphql-transport-ws", "a", c.first);
    Subscribe(ws, "graphql-transport-ws", "b", c.second);
    ASSERT_TRUE(WaitSubscribers(2));
    Publish(++n);
    std::string first = Read(ws), second = Read(ws);
    if (first.find(R"("id":"b")") != std::string::npos) std::swap(first, second);
    EXPECT_EQ(labels_.load(), c.runs);
    EXPECT_NE(first.find(R"({"id":"a","type":"next","payload":{"data":{"events":{)"),
              std::string::npos)
        << first;
    EXPECT_NE(second.find(R"({"id":"b","type":"next","payload":{"data":{"events":{)"),
              std::string::npos)
        << second;
    if (c.runs == 1) {
      EXPECT_EQ(first.substr(9), second.substr(9));  // past {"id":"a"
    }
    for (const char* id : {"a", "b"}) {
      ws.write(asio::buffer(R"({"id":")" + std::string(id) + R"(","type":"complete"})"));
    }
    ASSERT_TRUE(WaitSubscribers(0));
  }
}

// A charge for bytes that many connections hold is taken once and given
// back when the last holder lets go.
TEST(QueueBudgetTest, SharedBytesAreChargedOnce) {
  QueueBudget budget(10);
  auto payload = std::make_shared<const std::string>(6, 'x');
  auto first = budget.TakeShared(payload);
  auto second = budget.TakeShared(payload);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(budget.Take(5));
  EXPECT_TRUE(budget.Take(4));
  budget.Give(4);
  EXPECT_FALSE(budget.TakeShared(std::make_shared<const std::string>(5, 'y')));
  first.reset();
  EXPECT_FALSE(budget.Take(5));
  second.reset();
  EXPECT_TRUE(budget.Take(10));
}

class SharedBudgetTest : public FanOutTest {
 protected:
  SharedBudgetTest() { options_.max_total_queued_bytes = 16u << 20; }
};

// Ten subscribers that have yet to read one shared event of 6 MiB hold it
// once: within a budget of 16 MiB for all, every one of them gets it.
TEST_F(SharedBudgetTest, ReadersOfOneLargeSharedEventAreNotDropped) {
  constexpr size_t kSize = 6u << 20;
  const std::string op =
      R"({"query":"subscription { events { big(size: )" + std::to_string(kSize) + R"() } }"})";
  std::vector<WebSocket> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(Connect("graphql-transport-ws"));
    Subscribe(clients.back(), "graphql-transport-ws", "s", op);
  }
  ASSERT_TRUE(WaitSubscribers(10));
  Publish(1);
  // Every message is queued (and counted) before any is taken: each has
  // begun to reach its client, and the rest of it waits in the server.
  for (WebSocket& ws : clients) {
    pollfd p{ws.next_layer().native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
  }
  for (WebSocket& ws : clients) {
    beast::flat_buffer b;
    beast::error_code ec;
    ws.read(b, ec);
    ASSERT_FALSE(ec) << ec.message() << " " << ws.reason().code;
    EXPECT_GT(b.size(), kSize);
  }
}

}  // namespace
}  // namespace gqlserver::transport
