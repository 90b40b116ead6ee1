// The client of the WebSocket benchmark: opens N "graphql-transport-ws"
// subscriptions to `messages`, then runs rounds of one `publish` mutation on
// a connection of its own, timing from sending the mutation to each
// subscriber's receipt of the event. The subscribers are spread over T
// threads (default 4), so that reading a thousand events one after another
// in the client does not hide the server's time; both servers meet the same
// client. Prints "p50 <ms> p99 <ms>".
//   bench_graphql_ws_client HOST PORT [subscribers] [rounds] [threads]
#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using Socket = websocket::stream<beast::tcp_stream>;

// State shared by the publisher's thread and the subscriber threads. The counters and the start
// time are atomic because both sides touch them; the timer is used from the publisher's context
// alone, which is why other threads go through Wake.
struct Bench {
  std::string host, port;
  int subscribers = 100;
  int rounds = 300;
  std::atomic<int> subscribed{0};
  // Events of the current round still to arrive: set to the number of subscribers before the
  // mutation is sent, and the subscriber that brings it to 0 wakes the publisher.
  std::atomic<int> pending{0};
  // Start of the current round in clock ticks, since an atomic holds the plain count and not a
  // time_point.
  std::atomic<Clock::rep> t0{0};
  std::vector<std::vector<double>> latencies;  // one list per subscriber thread
  asio::io_context* main = nullptr;            // the publisher's
  asio::steady_timer* signal = nullptr;

  // Wakes the publisher, from any thread.
  void Wake() {
    // Posted because a timer must not be used from two threads at once. The handler can't run
    // between the publisher's check of a counter and its wait, as nothing suspends there, so no
    // wakeup is lost.
    asio::post(*main, [this] {
      if (signal) signal->cancel();
    });
  }
};

// Connects, shakes hands and completes the protocol's init exchange on the caller's own executor,
// so each connection stays on the thread that uses it.
asio::awaitable<std::unique_ptr<Socket>> Open(Bench& b) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  auto ws = std::make_unique<Socket>(ex);
  auto results = co_await resolver.async_resolve(b.host, b.port, asio::use_awaitable);
  co_await beast::get_lowest_layer(*ws).async_connect(results, asio::use_awaitable);
  beast::get_lowest_layer(*ws).socket().set_option(asio::ip::tcp::no_delay(true));
  // Must be set before the handshake, whose request carries the header.
  ws->set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(beast::http::field::sec_websocket_protocol, "graphql-transport-ws");
  }));
  co_await ws->async_handshake(b.host + ":" + b.port, "/query", asio::use_awaitable);
  // The temporary string lives until the whole co_await expression ends, so the buffer stays valid
  // during the write.
  co_await ws->async_write(asio::buffer(std::string(R"({"type":"connection_init"})")),
                           asio::use_awaitable);
  beast::flat_buffer buf;
  co_await ws->async_read(buf, asio::use_awaitable);  // connection_ack
  co_return ws;
}

asio::awaitable<void> Subscriber(Bench& b, std::vector<double>& latencies) {
  auto ws = co_await Open(b);
  co_await ws->async_write(
      asio::buffer(std::string(
          R"({"id":"1","type":"subscribe","payload":{"query":"subscription { messages }"}})")),
      asio::use_awaitable);
  // Counts requests sent, not subscriptions the server has registered; the publisher's warm-up
  // covers that gap.
  ++b.subscribed;
  b.Wake();
  beast::flat_buffer buf;
  for (;;) {
    beast::error_code ec;
    co_await ws->async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    // A closed connection ends this subscriber without lowering `pending`, so the round it misses
    // runs into the publisher's time limit.
    if (ec) co_return;
    // Taken before the message is copied and searched, to keep that work out of the latency.
    auto at = Clock::now();
    std::string msg = beast::buffers_to_string(buf.data());
    buf.consume(buf.size());
    // Warm-up events may still arrive after the first round has begun; counting them would lower
    // `pending` too early.
    if (msg.find("\"next\"") == std::string::npos || msg.find("warm") != std::string::npos) {
      continue;
    }
    Clock::time_point t0{Clock::duration(b.t0.load())};
    latencies.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
    // The sample is stored before the decrement, so once the publisher sees 0 it can read the
    // lists while these threads still run.
    if (--b.pending == 0) b.Wake();
  }
}

asio::awaitable<void> Publisher(Bench& b, asio::io_context& io) {
  asio::steady_timer signal(io);
  b.signal = &signal;
  // Returns on a wakeup or after 30 seconds; cancelling gives an error code that is dropped, so
  // callers check their condition again.
  auto wait = [&]() -> asio::awaitable<void> {
    signal.expires_after(std::chrono::seconds(30));
    beast::error_code ec;
    co_await signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
  auto since = Clock::now();
  while (b.subscribed < b.subscribers) {
    co_await wait();
    if (Clock::now() - since > std::chrono::seconds(30)) {
      std::fprintf(stderr, "only %d subscribers connected\n", b.subscribed.load());
      std::exit(1);
    }
  }
  auto ws = co_await Open(b);
  beast::flat_buffer buf;
  int id = 0;
  // Sends one mutation under a fresh id (p1, p2, ...) and returns the last message before its
  // "complete", which holds the result.
  auto publish = [&](const std::string& text) -> asio::awaitable<std::string> {
    std::string msg = R"({"id":"p)" + std::to_string(++id) +
                      R"(","type":"subscribe","payload":{"query":"mutation { publish(text: \")" +
                      text + R"(\") }"}})";
    co_await ws->async_write(asio::buffer(msg), asio::use_awaitable);
    std::string next;
    for (;;) {  // the next message, then the complete
      co_await ws->async_read(buf, asio::use_awaitable);
      std::string m = beast::buffers_to_string(buf.data());
      buf.consume(buf.size());
      if (m.find("\"complete\"") != std::string::npos) co_return next;
      next = m;
    }
  };
  // Until every subscription is registered on the server.
  for (;;) {
    std::string r = co_await publish("warm");
    // The mutation's result carries a number, compared here with the expected count of
    // subscribers.
    if (r.find("\"publish\":" + std::to_string(b.subscribers)) != std::string::npos) break;
    asio::steady_timer t(io, std::chrono::milliseconds(20));
    co_await t.async_wait(asio::use_awaitable);
  }
  for (int round = 0; round < b.rounds; ++round) {
    // Both are set before sending, since events can arrive before `publish` returns.
    b.pending = b.subscribers;
    b.t0 = Clock::now().time_since_epoch().count();
    co_await publish(std::to_string(round));
    while (b.pending > 0) {
      co_await wait();
      if (b.pending > 0 &&
          Clock::now().time_since_epoch().count() - b.t0 >
              std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(10)).count()) {
        std::fprintf(stderr, "round %d: %d subscribers got no event\n", round, b.pending.load());
        std::exit(1);
      }
    }
  }
  std::vector<double> all;
  for (auto& l : b.latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto at = [&](double q) {
    // With the default 100 subscribers and 300 rounds there are 30,000 samples: p50 is index
    // 15,000 and p99 index 29,700.
    size_t i = std::min(all.size() - 1, static_cast<size_t>(q * all.size()));
    return all[i];
  };
  std::printf("p50 %.3f p99 %.3f\n", at(0.5), at(0.99));
  std::fflush(stdout);
  io.stop();
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bench_graphql_ws_client HOST PORT [subscribers] [rounds] [threads]\n");
    return 2;
  }
  Bench b;
  b.host = argv[1];
  b.port = argv[2];
  if (argc > 3) b.subscribers = std::atoi(argv[3]);
  if (argc > 4) b.rounds = std::atoi(argv[4]);
  int threads = argc > 5 ? std::max(1, std::atoi(argv[5])) : 4;
  asio::io_context io(1);
  b.main = &io;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  // Sized before any subscriber starts, because each keeps a reference to its list.
  b.latencies.resize(threads);
  for (int t = 0; t < threads; ++t) ios.push_back(std::make_unique<asio::io_context>(1));
  for (int i = 0; i < b.subscribers; ++i) {
    // Round robin: with 4 threads, subscriber 5 goes to context 1. Subscribers of one context
    // share a list without a lock, as a single thread runs them.
    asio::co_spawn(*ios[i % threads], Subscriber(b, b.latencies[i % threads]), asio::detached);
  }
  asio::co_spawn(io, Publisher(b, io), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  std::vector<std::thread> running;
  // Started after the spawning, as run() returns at once on a context without work.
  for (auto& c : ios) running.emplace_back([c = c.get()] { c->run(); });
  io.run();
  // Subscribers read without end, so their contexts must be stopped before the threads can be
  // joined.
  for (auto& c : ios) c->stop();
  for (auto& t : running) t.join();
  bool any = false;
  for (auto& l : b.latencies) any = any || !l.empty();
  return any ? 0 : 1;
}
