// libFuzzer target: a WebSocket session of either GraphQL subprotocol ends,
// whatever frames a client sends. Each input is one session with a server of
// this process: the client sends the input's frames and then its close frame,
// and the server must close the TCP connection within kBound. Within kBound
// after that, the session must have ended and every stream of the operations
// it started must be gone. A failure aborts, so that libFuzzer keeps the input.
//
// Input:
//   byte 0, knobs:
//     bits 0-1  subprotocols offered: 0 graphql-transport-ws, 1 graphql-ws,
//               2 none (spoken as graphql-ws), 3 "graphql-ws, graphql-transport-ws"
//     bit 2     the server with 1 ms timers and small limits (ServerOptions)
//     bit 3     end with a TCP half-close instead of the close frame
//     bit 4     write in pieces of 7 bytes
//   then frames, each:
//     byte      the frame's first byte as sent: FIN, RSV1-3, opcode
//     byte      its second byte with the mask bit inverted (set: sent
//               unmasked); the low 7 bits are the length as on the wire:
//               0-125 itself, 126: two bytes big-endian follow, 127: eight
//               bytes follow, sent as they are, and no payload (the message
//               limit is below 65536, so the server refuses any canonical
//               64-bit length at the header)
//     payload   that many bytes, masked with a fixed key; when the input ends
//               first, zero bytes make up a length within the message limit
//               (a longer one is refused at the header)
//   Frames past kMaxOutput bytes on the wire are left out.
//
// The server's processor answers a query starting with "{" at once; "sub" is
// a subscription of three events on a thread of the session's, "ready" one of
// three events pumped without a thread, "block" one that waits until it is
// stopped; anything else fails validation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "files/files.h"
#include "graphql/transport/handler.h"

namespace {

using namespace gqlserver;
namespace asio = boost::asio;

constexpr auto kBound = std::chrono::seconds(5);
constexpr size_t kMaxMessage = 8192;
constexpr size_t kMaxOutput = 256 << 10;
constexpr char kMask[4] = {0x37, 0x5a, 0x1c, 0x7e};

// How many are alive (streams, sessions), so that one that outlives its
// connection shows.
class Count {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void Remove() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) none_.notify_all();
  }
  bool WaitNone(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    return none_.wait_for(lock, wait, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable none_;
  int count_ = 0;
};

class Counted : public ResponseStream {
 public:
  explicit Counted(Count& live) : live_(live) { live_.Add(); }
  ~Counted() override { live_.Remove(); }

 private:
  Count& live_;
};

// `events` responses, then the end.
class Events : public Counted {
 public:
  Events(Count& live, int events) : Counted(live), left_(events) {}
  std::optional<Response> Next(std::stop_token) override {
    if (left_ == 0) return std::nullopt;
    --left_;
    Response event;
    event.data = R"({"n":1})";
    return event;
  }

 private:
  int left_;
};

class ReadyEvents : public Events {
 public:
  using Events::Events;
  bool OnReady(std::function<void()> ready) override {
    ready();
    return true;
  }
};

class Blocking : public Counted {
 public:
  using Counted::Counted;
  std::optional<Response> Next(std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    return std::nullopt;
  }
};

class Fake : public Processor {
 public:
  Count live;

  Started Start(RawParams params, const StartOptions&) override {
    Started s;
    const std::string& q = params.query;
    if (q == "sub" || q == "ready" || q == "block") s.kind = OperationKind::kSubscription;
    if (q == "sub") {
      s.stream = std::make_unique<Events>(live, 3);
    } else if (q == "ready") {
      s.stream = std::make_unique<ReadyEvents>(live, 3);
    } else if (q == "block") {
      s.stream = std::make_unique<Blocking>(live);
    } else if (q.starts_with("{")) {
      s.stream = std::make_unique<Events>(live, 1);
    } else {
      s.failure = ErrorResponse("invalid query");
      s.failure_kind = RequestFailure::kInvalid;
    }
    return s;
  }
};

// The quick server closes by itself while frames arrive (the initialisation
// time-out, a full queue) and meets its limits on operations and their
// threads. The other's timers rarely fire within a session.
transport::Options ServerOptions(bool quick) {
  using std::chrono::milliseconds;
  transport::Options o;
  o.close_timeout = milliseconds(200);
  o.max_message_size = kMaxMessage;
  o.operation_threads = 2;
  o.keep_alive = milliseconds(quick ? 1 : 50);
  o.init_timeout = milliseconds(quick ? 1 : 100);
  if (quick) {
    o.max_queued_bytes = 256;
    o.max_subscriptions = 2;
  }
  return o;
}

asio::awaitable<bool> Serve(transport::Handler& handler, Count& sessions, httpd::Stream& s,
                            httpd::Request& r) {
  struct Served {
    explicit Served(Count& sessions) : sessions(sessions) { sessions.Add(); }
    ~Served() { sessions.Remove(); }
    Count& sessions;
  } served(sessions);
  co_return co_await handler.Serve(s, r);
}

httpd::HttpServer::Route RouteTo(transport::Handler& handler, Count& sessions) {
  return [&handler, &sessions](httpd::Stream& s, httpd::Request& r) {
    return Serve(handler, sessions, s, r);
  };
}

// Lives for the process.
struct Server {
  Fake processor;
  Count sessions;       // requests being served; a WebSocket's lasts its session
  asio::io_context io;  // outlives the handlers, whose threads post to it
  transport::Handler plain{processor, ServerOptions(false)};
  transport::Handler quick{processor, ServerOptions(true)};
  asio::ip::tcp::endpoint local{asio::ip::make_address("127.0.0.1"), 0};
  httpd::HttpServer plain_server{io, local, RouteTo(plain, sessions), plain.body_limit()};
  httpd::HttpServer quick_server{io, local, RouteTo(quick, sessions), quick.body_limit()};
  std::thread thread;

  Server() {
    plain_server.Start();
    quick_server.Start();
    thread = std::thread([this] { io.run(); });
  }
  ~Server() {
    plain_server.Close();
    quick_server.Close();
    io.stop();
    thread.join();
  }
};

// Waits until the I/O thread has run what was posted to it so far. A
// connection's memory is freed there after its session; libFuzzer would
// take what is not freed yet when the input returns for a leak to look for.
bool Drain(asio::io_context& io) {
  std::promise<void> done;
  std::future<void> ran = done.get_future();
  asio::post(io, [&done] { done.set_value(); });
  return ran.wait_for(kBound) == std::future_status::ready;
}

Server& TheServer() {
  static Server server;
  return server;
}

[[noreturn]] void Fail(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// The client's bytes for the frames of `in`, by the format above.
std::string Frames(std::string_view in) {
  std::string out;
  auto take = [&in](size_t n) {
    std::string_view part = in.substr(0, n);
    in.remove_prefix(part.size());
    return part;
  };
  while (in.size() >= 2 && out.size() < kMaxOutput) {
    uint8_t first = in[0];
    uint8_t second = in[1];
    in.remove_prefix(2);
    bool masked = (second & 0x80) == 0;
    uint8_t len7 = second & 0x7f;
    out.push_back(static_cast<char>(first));
    out.push_back(static_cast<char>((masked ? 0x80 : 0) | len7));
    uint64_t n = len7;
    if (len7 >= 126) {
      std::string length(take(len7 == 126 ? 2 : 8));
      length.resize(len7 == 126 ? 2 : 8, '\0');
      out += length;
      n = len7 == 126 ? (static_cast<uint8_t>(length[0]) << 8) | static_cast<uint8_t>(length[1])
                      : 0;
    }
    if (masked) out.append(kMask, 4);
    std::string_view given = take(n);
    size_t total = n <= kMaxMessage ? n : given.size();
    for (size_t i = 0; i < total; ++i) {
      char c = i < given.size() ? given[i] : '\0';
      out.push_back(masked ? static_cast<char>(c ^ kMask[i % 4]) : c);
    }
  }
  return out;
}

std::string CloseFrame() {
  const char code[2] = {0x03, static_cast<char>(0xe8)};  // 1000, normal
  std::string f = "\x88\x82";
  f.append(kMask, 4);
  for (int i = 0; i < 2; ++i) f.push_back(static_cast<char>(code[i] ^ kMask[i]));
  return f;
}

// Connects and upgrades, offering `protocols` (none when empty).
files::Fd Upgrade(unsigned short port, std::string_view protocols) {
  files::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) Fail("socket failed");
  // Small frames go out at once, as the pieces of the knob are meant to.
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Interrupted by libFuzzer's timer, the connection is still being made.
    pollfd p{fd.get(), POLLOUT, 0};
    int error = errno;
    socklen_t len = sizeof error;
    if (error != EINTR || ::poll(&p, 1, kBound / std::chrono::milliseconds(1)) != 1 ||
        getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      Fail("connect failed");
    }
  }
  std::string request =
      "GET /graphql HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  if (!protocols.empty()) request += "Sec-WebSocket-Protocol: " + std::string(protocols) + "\r\n";
  request += "\r\n";
  for (std::string_view rest = request; !rest.empty();) {
    ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("the upgrade request was not sent");
    rest.remove_prefix(n);
  }
  timeval tv{std::chrono::duration_cast<std::chrono::seconds>(kBound).count(), 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Frames the server sends at once may follow the head in the same read:
  // they are of no interest.
  std::string head;
  char buf[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;  // libFuzzer's timer
    if (n <= 0) Fail("the upgrade was not answered");
    head.append(buf, n);
  }
  if (!head.starts_with("HTTP/1.1 101")) Fail("the upgrade was refused");
  return fd;
}

// Writes `out` in pieces of at most `piece` bytes, reading (and dropping)
// whatever the server sends, until the server closes the connection. Writes
// stop when the server no longer takes them. False when the server has not
// closed within kBound.
bool Exchange(int fd, std::string_view out, size_t piece, bool half_close) {
  auto deadline = std::chrono::steady_clock::now() + kBound;
  size_t sent = 0;
  bool shut = false;
  char buf[16384];
  for (;;) {
    if (sent == out.size() && half_close && !shut) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) Fail("poll failed");
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
        break;
      }
    }
    if (sent < out.size() && (p.revents & POLLOUT)) {
      ssize_t n = ::send(fd, out.data() + sent, std::min(piece, out.size() - sent),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += n;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        sent = out.size();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Server& server = TheServer();
  const uint8_t knobs = data[0];
  static constexpr std::string_view kOffers[] = {"graphql-transport-ws", "graphql-ws", "",
                                                 "graphql-ws, graphql-transport-ws"};
  const bool quick = knobs & 4;
  const bool half_close = knobs & 8;
  const size_t piece = knobs & 16 ? 7 : kMaxOutput;
  std::string out = Frames(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!half_close) out += CloseFrame();
  {
    files::Fd fd =
        Upgrade((quick ? server.quick_server : server.plain_server).port(), kOffers[knobs & 3]);
    if (!Exchange(fd.get(), out, piece, half_close)) {
      Fail("the server kept the connection open");
    }
    // Reset rather than close: the server, which closed first, would keep
    // each of thousands of connections in TIME-WAIT, and a new connection
    // that meets one waits a second for its SYN to be sent again.
    linger reset{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  if (!server.sessions.WaitNone(kBound)) Fail("the session outlived its connection");
  if (!server.processor.live.WaitNone(kBound)) Fail("a subscription outlived its session");
  if (!Drain(server.io)) Fail("the server's thread is stuck");
  return 0;
}
