#include "graphql/transport/operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "graphql/internal/pool.h"
#include "graphql/resolvers.h"
#include "graphql/server.h"
#include "graphql/transport/handler.h"

namespace gqlserver::transport {
namespace {

using httpd::HttpServer;
using httpd::Request;
using httpd::Stream;

// With one thread held by a's first job, a queues four more and b one: b's
// comes after one more of a's, not after all of them; a's keep their order.
TEST(OperationThreadsTest, KeysTakeTurns) {
  std::mutex mu;
  std::vector<std::string> order;
  std::latch running(1), release(1);
  std::promise<void> done;
  {
    OperationThreads threads(1);
    int a = 0, b = 0;
    auto note = [&](std::string name) {
      std::lock_guard lock(mu);
      order.push_back(std::move(name));
    };
    threads.Post(&a, [&] {
      running.count_down();
      release.wait();
      note("a1");
    });
    running.wait();
    for (int i = 2; i <= 5; ++i) threads.Post(&a, [&, i] { note("a" + std::to_string(i)); });
    threads.Post(&b, [&] { note("b1"); });
    threads.Post(&a, [&] { done.set_value(); });
    release.count_down();
    done.get_future().wait();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "b1", "a3", "a4", "a5"}));
}

// Costly jobs run on all the threads but one: a cheap job posted behind a
// crowd of them starts at once.
TEST(OperationThreadsTest, CostlyJobsLeaveAThreadToCheapOnes) {
  using Lane = OperationThreads::Lane;
  std::atomic<int> running{0}, most{0}, started{0};
  std::promise<void> two_started;
  std::latch release(1);
  std::promise<void> cheap;
  {
    OperationThreads threads(3);
    int keys[4];
    for (int& key : keys) {
      threads.Post(
          &key,
          [&] {
            int n = ++running;
            for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
            }
            if (++started == 2) two_started.set_value();
            release.wait();
            --running;
          },
          Lane::kCostly);
    }
    EXPECT_EQ(two_started.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    threads.Post(&keys[0], [&] { cheap.set_value(); });
    EXPECT_EQ(cheap.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(running.load(), 2);
    release.count_down();
  }
  EXPECT_EQ(most.load(), 2);
}

// The result, or the failure, reaches the awaiting coroutine on its own
// io_context.
TEST(OperationThreadsTest, RunOperationHandsBackResultsAndFailures) {
  asio::io_context io;
  OperationThreads threads(2);
  int key = 0;
  std::string got, failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        got = co_await RunOperation<std::string>(threads, &key, [] { return std::string("x"); });
        try {
          co_await RunOperation<int>(threads, &key,
                                     []() -> int { throw std::runtime_error("no"); });
        } catch (const std::runtime_error& e) {
          failure = e.what();
        }
      },
      asio::detached);
  io.run();  // returns once the coroutine has ended: it held the io_context
  EXPECT_EQ(got, "x");
  EXPECT_EQ(failure, "no");
}

// Ending the threads waits for the jobs that run, not for those that wait.
TEST(OperationThreadsTest, EndingDropsWaitingJobs) {
  std::atomic<int> ran{0};
  int key = 0;
  {
    OperationThreads threads(1);
    threads.Post(&key, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    for (int i = 0; i < 10; ++i) threads.Post(&key, [&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 0);
}

// Through the handler: a connection that queues a backlog of slow
// operations holds up another client's query by a few of them, not by all.
TEST(OperationThreadsTest, ABacklogOfOneConnectionDoesNotHoldUpAnother) {
  namespace http = beast::http;
  namespace websocket = beast::websocket;
  auto schema =
      LoadSchema(std::vector<Source>{{"fair.graphql", "type Query { slow: Int fast: Int }"}});
  ASSERT_TRUE(schema) << schema.error().Text();
  ResolverSchema exec(*schema);
  // The slow operations wait at a gate that opens once the fast query has
  // been sent, so how far the backlog gets does not depend on how quickly
  // this machine schedules the client; the fast one notes how many had
  // started when its turn came.
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool gate_open = false;
  std::atomic<int> slow_started{0};
  std::atomic<int> started_before_fast{-1};
  exec.Resolve("Query", "slow", [&](const ResolveParams&) -> base::Expected<RawValue> {
    ++slow_started;
    {
      std::unique_lock lock(gate_mu);
      gate_cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate_open; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return RawValue::Int(1);
  });
  exec.Resolve("Query", "fast", [&](const ResolveParams&) -> base::Expected<RawValue> {
    started_before_fast = slow_started.load();
    return RawValue::Int(2);
  });
  WorkerPool pool(1);
  Server server(exec, ServerOptions{.pool = &pool});
  asio::io_context io;  // outlives the handler, whose threads post to it
  Options options;
  options.operation_threads = 2;
  auto handler = std::make_unique<Handler>(server, options);
  HttpServer http_server(
      io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
      [&](Stream& s, Request& r) { return handler->Serve(s, r); }, handler->body_limit());
  http_server.Start();
  std::thread io_thread([&] { io.run(); });

  asio::io_context client_io;
  websocket::stream<asio::ip::tcp::socket> ws(client_io);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), http_server.port()});
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(http::field::sec_websocket_protocol, "graphql-transport-ws");
  }));
  ws.handshake("127.0.0.1", "/query");
  ws.write(asio::buffer(std::string(R"({"type":"connection_init"})")));
  beast::flat_buffer ack;
  ws.read(ack);
  constexpr int kBacklog = 40;
  for (int i = 0; i < kBacklog; ++i) {
    ws.write(asio::buffer(R"({"id":")" + std::to_string(i) +
                          R"(","type":"subscribe","payload":{"query":"{ slow }"}})"));
  }
  // The pong comes once the server has read (and queued) all of them.
  ws.write(asio::buffer(std::string(R"({"type":"ping"})")));
  for (;;) {
    beast::flat_buffer b;
    ws.read(b);
    if (beast::buffers_to_string(b.data()) == R"({"type":"pong"})") break;
  }

  asio::ip::tcp::socket client(client_io);
  client.connect({asio::ip::make_address("127.0.0.1"), http_server.port()});
  http::request<http::string_body> req(http::verb::post, "/query", 11);
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.body() = R"({"query":"{ fast }"})";
  req.prepare_payload();
  http::write(client, req);
  // Time for the server to read and queue the request before the backlog moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(gate_mu);
    gate_open = true;
  }
  gate_cv.notify_all();
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(client, buffer, res);
  EXPECT_EQ(res.body(), R"({"data":{"fast":2}})");
  // Two threads: the two operations at the gate when it came, and one more
  // of the backlog's turn. The rest is room for a loaded machine that reads
  // the request late: each slow operation holds its thread 100 ms.
  EXPECT_LE(started_before_fast.load(), 12) << "of " << kBacklog;
  EXPECT_GE(started_before_fast.load(), 2);

  http_server.Close();
  io.stop();
  io_thread.join();
  handler.reset();
}

}  // namespace
}  // namespace gqlserver::transport
