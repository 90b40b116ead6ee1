// The subscription client's time bounds at their shipped values, in virtual
// time: the client's timers read a clock the test moves (base::SetTimerClock),
// and a peer of the test's own on loopback sees what the client does, and
// when.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "gqlclient/subscription.h"
#include "testutil/websocket/websocket.h"

namespace gqlclient {
namespace {

using namespace std::chrono_literals;

// A loopback listener whose connections the test takes one at a time.
class TimersListener {
 public:
  TimersListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~TimersListener() {
    for (int fd : taken_) ::close(fd);
    ::close(fd_);
  }
  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/query"; }
  int Fd() const { return fd_; }
  std::string Where() const { return "127.0.0.1:" + std::to_string(port_); }
  // The next connection, or -1 when none comes within `wait`.
  int Take(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return -1;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) taken_.push_back(fd);
    return fd;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> taken_;
};

// Whether the client still holds connection `fd` open (what it sent is read
// and dropped), waiting at most `wait` for it to close.
bool StillOpen(int fd, std::chrono::milliseconds wait = 0ms) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return true;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
  }
}

const std::vector<Field> kTimersLogs = {{"appDeployLogs", {{"text"}}}};

// A client with the shipped options on the test's clock, run on a thread of
// its own.
class SubscriptionTimers : public testing::Test {
 protected:
  void SetUp() override { base::SetTimerClock(&clock_); }
  void TearDown() override {
    if (runner_.joinable()) {
      client_->Close();
      runner_.join();
    }
    base::SetTimerClock(nullptr);
  }
  void Start(const std::string& url, const std::vector<SubscriptionVariable>& variables = {}) {
    SubscriptionOptions options;
    options.url = url;
    client_.emplace(options);
    ASSERT_TRUE(client_->Subscribe(kTimersLogs, variables,
                                   [](const Json&, const base::Error&) { return base::Error(); }));
    runner_ = std::thread([this] { result_.set_value(client_->Run()); });
    clock_.Watch(runner_.get_id());
  }
  // Moves the clock, then waits until the client's event loop has run what
  // became due and what that set going (a client whose Run has returned
  // makes no passes: the last move is made on clock_ itself).
  void Advance(base::Clock::duration d) {
    clock_.Advance(d);
    ASSERT_TRUE(clock_.AwaitPasses());
  }
  bool Returned(std::chrono::milliseconds wait = 0ms) {
    return ended_.wait_for(wait) == std::future_status::ready;
  }

  base::TimerTestClock clock_;
  std::optional<SubscriptionClient> client_;
  std::promise<base::Expected<void>> result_;
  std::future<base::Expected<void>> ended_ = result_.get_future();
  std::thread runner_;
};

// A peer that takes each connection and never answers: each attempt is cut
// at 30 s, the next starts a retry delay (1 s) after, and the attempts give
// up 60 s after the first, cutting the one under way; the failure named is
// the first cut's.
TEST_F(SubscriptionTimers, AttemptRetryDelayAndGiveUp) {
  TimersListener peer;
  Start(peer.Url());
  int first = peer.Take(10s);
  ASSERT_GE(first, 0);
  Advance(0s);  // the attempt's timer is set before it connects
  Advance(30s - 1ms);
  EXPECT_TRUE(StillOpen(first)) << "cut before 30 s";
  Advance(1ms);
  EXPECT_FALSE(StillOpen(first, 10s));
  Advance(0s);
  Advance(1s - 1ms);
  EXPECT_EQ(peer.Take(0ms), -1) << "an attempt before the retry delay";
  Advance(1ms);
  int second = peer.Take(10s);
  ASSERT_GE(second, 0);
  Advance(0s);
  Advance(29s - 1ms);
  EXPECT_TRUE(StillOpen(second)) << "cut before the give-up";
  EXPECT_FALSE(Returned()) << "given up before 60 s";
  clock_.Advance(1ms);
  ASSERT_TRUE(Returned(10s));
  auto result = ended_.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "retry timeout, websocket " + peer.Where() +
                                       ": not connected and acknowledged within 30000 ms");
}

// A peer that acknowledges and then says nothing: the connection is lost 60 s
// after its last message, which here is also the give-up.
TEST_F(SubscriptionTimers, AConnectionWithoutAMessageIsLostAfterSixtySeconds) {
  TimersListener peer;
  Start(peer.Url());
  int fd = peer.Take(10s);
  ASSERT_GE(fd, 0);
  auto ws = testutil::ServerWebSocket::Accept(fd, "graphql-ws");
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->Write(R"({"type":"connection_ack"})"));
  Advance(0s);  // the acknowledgement is read
  Advance(60s - 1ms);
  EXPECT_TRUE(StillOpen(fd)) << "closed before 60 s";
  EXPECT_FALSE(Returned()) << "lost before 60 s";
  clock_.Advance(1ms);
  ASSERT_TRUE(Returned(10s));
  EXPECT_FALSE(StillOpen(fd, 10s));
  auto result = ended_.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "retry timeout, websocket: no message for 60000 ms");
}

// A peer that acknowledges, then reads nothing while the client sends a
// subscription larger than the sockets hold, and says something at 30 s so
// that the connection is not lost for want of a message: the write is cut
// 60 s after it began, not before.
TEST_F(SubscriptionTimers, AWriteTheServerDoesNotTakeIsCutAfterSixtySeconds) {
  TimersListener peer;
  // A small window on the peer's side, so that the client's buffer fills.
  int small = 4096;
  ASSERT_EQ(::setsockopt(peer.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  Start(peer.Url(), {{"pad", Json(std::string(16 << 20, 'x')), "String"}});
  int fd = peer.Take(10s);
  ASSERT_GE(fd, 0);
  auto ws = testutil::ServerWebSocket::Accept(fd, "graphql-ws");
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->Write(R"({"type":"connection_ack"})"));
  Advance(0s);  // the acknowledgement is read and the subscription's write begins
  Advance(30s);
  ASSERT_TRUE(ws->Write(R"({"type":"ka"})"));
  Advance(0s);
  Advance(30s - 1ms);
  EXPECT_FALSE(Returned()) << "cut before 60 s";
  // The cut loses the connection, which brought no message of the stream:
  // the attempts, begun 60 s ago, give up at once.
  clock_.Advance(1ms);
  ASSERT_TRUE(Returned(10s));
  auto result = ended_.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "retry timeout, websocket: a write not taken within 60000 ms");
}

}  // namespace
}  // namespace gqlclient
