// Helpers of the tests of HttpServer and of the servers built on it: a
// server run by a thread of its own, and clients on loopback that send raw
// bytes, read one answer, or open a WebSocket.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "httpd/server.h"

namespace httpd::testclient {

// An HttpServer on 127.0.0.1 at a free port, run by one thread of its own
// from construction until Stop (or destruction). Given a test clock, its
// timers run on that clock, and Advance moves it.
class ServedOnThread {
 public:
  ServedOnThread(HttpServer::Route route, size_t body_limit, ServerLimits limits = {},
                 base::TimerTestClock* clock = nullptr)
      : clock_(clock) {
    if (clock_) base::SetTimerClock(clock_);
    server_ = std::make_unique<HttpServer>(
        io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0),
        std::move(route), body_limit, limits);
    server_->Start();
    if (clock_) {
      // The loop keeps a timer of the clock, so that it passes over its
      // timers whatever the connections have left.
      sentinel_.expires_at(Timer::time_point::max());
      sentinel_.async_wait([](boost::system::error_code) {});
    }
    thread_ = std::thread([this] { io_.run(); });
    if (clock_) clock_->Watch(thread_.get_id());
  }
  ~ServedOnThread() { Stop(); }
  ServedOnThread(const ServedOnThread&) = delete;
  ServedOnThread& operator=(const ServedOnThread&) = delete;

  unsigned short port() const { return server_->port(); }
  void Close() { server_->Close(); }
  // Closes the server and stops its thread at once; the io_context stays
  // until destruction (a handler's threads may still post to it).
  void Stop() {
    if (!thread_.joinable()) return;
    server_->Close();
    io_.stop();
    thread_.join();
    if (clock_) base::SetTimerClock(nullptr);
  }
  boost::asio::io_context& io() { return io_; }
  std::thread::id thread_id() const { return thread_.get_id(); }

  // Moves the clock, then waits until the server's event loop has run what
  // became due and what that set going.
  void Advance(base::Clock::duration d) {
    clock_->Advance(d);
    ASSERT_TRUE(clock_->AwaitPasses());
  }

 private:
  using Timer = boost::asio::basic_waitable_timer<base::TimerClock, base::TimerWaitTraits>;
  base::TimerTestClock* const clock_;
  boost::asio::io_context io_;
  std::unique_ptr<HttpServer> server_;
  Timer sentinel_{io_};
  std::thread thread_;
};

// Sends `bytes` on a new connection (from a thread of its own: the server may
// stop reading and answer first) and reads one response. Nothing when the
// server closed the connection without one.
inline std::optional<boost::beast::http::response<boost::beast::http::string_body>> Exchange(
    unsigned short port, std::string bytes) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  std::thread writer([&] {
    beast::error_code ignored;
    asio::write(socket, asio::buffer(bytes), ignored);
  });
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> res;
  beast::error_code ec;
  beast::http::read(socket, buffer, res, ec);
  beast::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  writer.join();
  if (ec) return std::nullopt;
  return res;
}

// A JSON POST of `body` to /query that closes its connection after the answer.
inline std::string PostBody(std::string_view body) {
  return "POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Connection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// A WebSocket on loopback to /query at `port`, opened with `protocol`.
inline boost::beast::websocket::stream<boost::asio::ip::tcp::socket> OpenWebSocket(
    boost::asio::io_context& io, unsigned short port, const std::string& protocol) {
  namespace websocket = boost::beast::websocket;
  websocket::stream<boost::asio::ip::tcp::socket> ws(io);
  ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
  ws.set_option(websocket::stream_base::decorator([protocol](websocket::request_type& req) {
    req.set(boost::beast::http::field::sec_websocket_protocol, protocol);
  }));
  ws.handshake("127.0.0.1", "/query");
  return ws;
}

// The next message of `ws`.
inline std::string ReadMessage(boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws) {
  boost::beast::flat_buffer b;
  ws.read(b);
  return boost::beast::buffers_to_string(b.data());
}

// A connection of raw bytes to loopback at `port`, read a byte at a time,
// each within a bound.
class RawConnection {
 public:
  // A connection that sends nothing yet.
  explicit RawConnection(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  // A WebSocket to /query opened with `protocol`, its handshake done.
  RawConnection(unsigned short port, std::string_view protocol) : RawConnection(port) {
    Send(
        "GET /query HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: " +
        std::string(protocol) + "\r\n\r\n");
    std::string head = Head();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // An answer's head, to its blank line (each byte within 5 s).
  std::string Head() {
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
      auto byte = Byte(std::chrono::seconds(5));
      if (!byte) break;
      head.push_back(*byte);
    }
    return head;
  }

  // Whether the server has ended the connection (all it sent having been read).
  bool Ended(std::chrono::milliseconds wait) {
    while (Byte(wait)) {
    }
    return ended_;
  }

  void Send(std::string_view bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // One final WebSocket frame (payload under 126 bytes), masked as a
  // client's must be.
  static std::string MaskedFrame(uint8_t opcode, std::string_view payload) {
    std::string f{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ mask[i % 4]);
    return f;
  }

 protected:
  int fd() const { return fd_; }

  // The next byte, or nothing when none came within `wait` (or the
  // connection ended).
  std::optional<char> Byte(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n == 1) return c;
    ended_ = true;
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  bool ended_ = false;
};

}  // namespace httpd::testclient
