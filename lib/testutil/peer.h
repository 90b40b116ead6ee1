// A hostile HTTP peer for unit tests: a loopback server that runs a script of
// the test's own on each connection it accepts (stall, trickle, send without
// end), bounded in connections and in time. The script runs on the peer's
// one thread; the destructor ends it and joins the thread.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace testutil {

class PeerConnection {
 public:
  using Clock = std::chrono::steady_clock;
  PeerConnection(int fd, Clock::time_point deadline, const std::atomic<bool>& stop)
      : fd_(fd), deadline_(deadline), stop_(stop) {}

  // Reads up to the end of the request's head (at most 64 KiB); false when
  // the client went away or time ran out first.
  bool ReadHead() {
    while (head_.find("\r\n\r\n") == std::string::npos && head_.size() < 65536) {
      if (!Wait(POLLIN)) return false;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      head_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  const std::string& head() const { return head_; }

  // False when the client went away or time ran out.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      if (!Wait(POLLOUT)) return false;
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // One byte, then a pause, and so on.
  bool Trickle(std::string_view bytes, std::chrono::milliseconds gap) {
    for (char c : bytes) {
      if (!Send(std::string_view(&c, 1)) || !Pause(gap)) return false;
    }
    return true;
  }
  // `piece` again and again until the client goes away or time runs out;
  // the bytes sent.
  size_t SendForever(std::string_view piece) {
    size_t sent = 0;
    while (Send(piece)) sent += piece.size();
    return sent;
  }
  // Sends nothing until the client closes the connection or time runs out.
  void Stall() {
    char buf[4096];
    while (Wait(POLLIN) && ::recv(fd_, buf, sizeof buf, 0) > 0) {
    }
  }
  // False when the client closed the connection meanwhile.
  bool Pause(std::chrono::milliseconds gap) {
    auto until = std::min(deadline_, Clock::now() + gap);
    while (Clock::now() < until && !stop_) {
      pollfd p{fd_, POLLRDHUP, 0};
      if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
    }
    return !stop_ && Clock::now() < deadline_;
  }

 private:
  bool Wait(short events) {
    while (Clock::now() < deadline_ && !stop_) {
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, 20);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
    return false;
  }

  int fd_;
  Clock::time_point deadline_;
  const std::atomic<bool>& stop_;
  std::string head_;
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;

  // Runs `script` on each of the first `connections` connections, one at a
  // time, each for at most `limit`.
  explicit ScriptedPeer(Script script, int connections = 1,
                        std::chrono::milliseconds limit = std::chrono::seconds(20))
      : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "the peer cannot listen";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, connections, limit] {
      for (int i = 0; i < connections && !stop_; ++i) {
        pollfd p{listener_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 20) == 0) {
        }
        if (stop_) break;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        PeerConnection c(fd, PeerConnection::Clock::now() + limit, stop_);
        script_(c);
        ::close(fd);
        ++served_;
      }
    });
  }
  ~ScriptedPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int served() const { return served_; }

 private:
  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<int> served_ = 0;
  std::thread thread_;
};

}  // namespace testutil
