// The WebSocket session's time bounds at their shipped values, in virtual
// time: the server's timers read a clock the test moves (base::SetTimerClock),
// and a raw client on loopback sees what the server sends and when.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "graphql/transport/handler.h"
#include "httpd/testing.h"

namespace gqlserver::transport {
namespace {

using httpd::HttpServer;
using httpd::Request;
using httpd::Stream;

using namespace std::chrono_literals;

// Answers every request with a failure, and runs nothing.
class NoOperations : public Processor {
 public:
  Started Start(RawParams, const StartOptions&) override {
    Started refused;
    refused.failure.emplace();
    return refused;
  }
};

// A WebSocket client of raw frames, which never answers the server's close
// unless told.
class Client : public httpd::testclient::RawConnection {
 public:
  using RawConnection::RawConnection;

  // A text message, masked as a client's must be.
  void Text(std::string_view text) { Send(MaskedFrame(0x1, text)); }

  // The next frame's payload ("close 4408 reason" for a close), or nothing
  // when none came within `wait` (or the connection ended).
  std::optional<std::string> Next(std::chrono::milliseconds wait = 5s) {
    auto b0 = Byte(wait), b1 = Byte(wait);
    if (!b0 || !b1) return std::nullopt;
    size_t size = *b1 & 0x7f;
    if (size == 126) {
      auto hi = Byte(wait), lo = Byte(wait);
      if (!hi || !lo) return std::nullopt;
      size = static_cast<uint8_t>(*hi) << 8 | static_cast<uint8_t>(*lo);
    }
    std::string payload;
    while (payload.size() < size) {
      auto b = Byte(wait);
      if (!b) return std::nullopt;
      payload.push_back(*b);
    }
    if ((*b0 & 0x0f) == 0x8 && payload.size() >= 2) {
      int code = static_cast<uint8_t>(payload[0]) << 8 | static_cast<uint8_t>(payload[1]);
      return "close " + std::to_string(code) + " " + payload.substr(2);
    }
    return payload;
  }
};

// A server with the shipped options whose timers run on the test's clock.
class SessionTimers : public testing::Test {
 protected:
  void SetUp() override {
    handler_ = std::make_unique<Handler>(processor_, Options{});
    server_ = std::make_unique<httpd::testclient::ServedOnThread>(
        [this](Stream& s, Request& r) { return handler_->Serve(s, r); }, handler_->body_limit(),
        httpd::ServerLimits{}, &clock_);
  }
  void TearDown() override { server_->Stop(); }

  void Advance(base::Clock::duration d) { server_->Advance(d); }

  base::TimerTestClock clock_;
  NoOperations processor_;
  std::unique_ptr<httpd::testclient::ServedOnThread> server_;  // outlives the handler
  std::unique_ptr<Handler> handler_;
};

// A "graphql-transport-ws" client has 10 s to send connection_init; the
// server's close is then awaited 10 s before the connection is dropped.
TEST_F(SessionTimers, InitialisationAndCloseAtTenSecondsEach) {
  Client c(server_->port(), "graphql-transport-ws");
  c.Text(R"({"type":"ping"})");  // once answered, the session's timer is set
  EXPECT_EQ(c.Next(), R"({"type":"pong"})");
  Advance(10s - 1ms);
  c.Text(R"({"type":"ping"})");
  EXPECT_EQ(c.Next(), R"({"type":"pong"})") << "closed before 10 s";
  Advance(1ms);
  EXPECT_EQ(c.Next(), "close 4408 Connection initialisation timeout");
  // The client does not answer the close.
  Advance(10s - 1ms);
  EXPECT_FALSE(c.Ended(0ms)) << "dropped before 10 s";
  Advance(1ms);
  EXPECT_TRUE(c.Ended(5s));
}

// The older protocol's keep-alive: a "ka" at once and then every 10 s from
// the session's start.
TEST_F(SessionTimers, KeepAliveEveryTenSeconds) {
  Client c(server_->port(), "graphql-ws");
  c.Text(R"({"type":"connection_init"})");
  EXPECT_EQ(c.Next(), R"({"type":"connection_ack"})");
  EXPECT_EQ(c.Next(), R"({"type":"ka"})");
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    Advance(10s - 1ms);
    // Any message answered now comes before a keep-alive, if one was sent.
    c.Text(R"({"type":"unknown"})");
    EXPECT_EQ(c.Next(),
              R"({"type":"connection_error","payload":{"message":"unexpected message unknown"}})");
    Advance(1ms);
    EXPECT_EQ(c.Next(), R"({"type":"ka"})");
  }
}

}  // namespace
}  // namespace gqlserver::transport
