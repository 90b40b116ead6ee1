#include "internal/appdev/watcher.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <mutex>

#include "slog/slog.h"

namespace quorvel::appdev {
namespace {

using namespace std::chrono_literals;

class FakeClock : public Clock {
 public:
  time_point Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  duration Since(time_point t) override {
    std::lock_guard lock(mu_);
    return always_since_ ? *always_since_ : now_ - t;
  }
  // Moves the clock to at after its start.
  void Set(duration at) {
    std::lock_guard lock(mu_);
    now_ = start_ + at;
  }
  void AlwaysSince(duration d) {
    std::lock_guard lock(mu_);
    always_since_ = d;
  }

 private:
  std::mutex mu_;
  time_point start_ = std::chrono::steady_clock::now();
  time_point now_ = start_;
  std::optional<duration> always_since_;
};

// What the test and the fake watcher share: the watcher may be gone when
// the test looks.
struct FakeState {
  explicit FakeState(asio::io_context& io) : notices(io, 8) {}
  NoticeChannel notices;
  std::vector<std::string> added;
  bool closed = false;
  std::optional<base::Error> add_error;
};

class FakeWatcher : public FileWatcher {
 public:
  explicit FakeWatcher(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}
  base::Expected<void> Add(std::string_view path) override {
    if (state_->add_error) return base::Fail(*state_->add_error);
    state_->added.emplace_back(path);
    return {};
  }
  base::Expected<void> Close() override {
    state_->closed = true;
    state_->notices.close();
    return {};
  }
  NoticeChannel& GetNotices() override { return state_->notices; }

 private:
  std::shared_ptr<FakeState> state_;
};

class FakeFactory : public FileWatcherFactory {
 public:
  explicit FakeFactory(asio::io_context& io) : io_(io) {}
  base::Expected<std::unique_ptr<FileWatcher>> Create() override {
    if (create_error) return base::Fail(*create_error);
    return std::unique_ptr<FileWatcher>(new FakeWatcher(state));
  }
  asio::io_context& io_;
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>(io_);
  std::optional<base::Error> create_error;
};

// The watch runs on the test's own event loop, which the test turns.
class WatchAppChangesTest : public ::testing::Test {
 protected:
  void Start() {
    auto watch = WatchAppChanges(io_.get_executor(), "app.py", factory_, clock_, 1s);
    ASSERT_TRUE(watch) << watch.error().text();
    watch_.emplace(std::move(*watch));
    Settle();  // the task has read its start time
  }
  void Notice(WatchNotice notice) {
    ASSERT_TRUE(factory_.state->notices.try_send(boost::system::error_code{}, std::move(notice)));
  }
  void Event(uint32_t ops, const std::string& path = "app.py") { Notice(FileEvent{path, ops}); }
  // Lets the watch deal with what it was sent and look at the clock again
  // (it does while it holds a write back).
  void Settle() {
    io_.restart();
    io_.run_for(120ms);
  }
  // A path the watch sends now, if any.
  std::optional<std::string> Passed() {
    std::optional<std::string> got;
    watch_->Changes().try_receive([&](boost::system::error_code ec, std::string path) {
      if (!ec) got = path;
    });
    Settle();
    return got;
  }
  std::optional<std::string> AwaitPass() {
    for (auto end = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < end;) {
      if (auto got = Passed()) return got;
    }
    return std::nullopt;
  }

  asio::io_context io_;
  FakeFactory factory_{io_};
  FakeClock clock_;
  std::optional<AppChangeWatch> watch_;
};

TEST_F(WatchAppChangesTest, AtMostOnePassPerIntervalAndNoWriteLost) {
  Start();
  EXPECT_EQ(factory_.state->added, std::vector<std::string>{"app.py"});

  clock_.Set(500ms);
  Event(kFileWrite, "early");
  Settle();
  EXPECT_EQ(Passed(), std::nullopt);  // too soon after the start: held back
  clock_.Set(1500ms);
  EXPECT_EQ(AwaitPass(), "early");  // passed once the interval is over

  clock_.Set(2000ms);
  Event(kFileWrite, "b");
  clock_.Set(2400ms);
  Event(kFileWrite, "c");
  Settle();
  EXPECT_EQ(Passed(), std::nullopt);
  clock_.Set(2500ms);  // exactly one interval: not yet
  Settle();
  EXPECT_EQ(Passed(), std::nullopt);
  clock_.Set(2600ms);
  EXPECT_EQ(AwaitPass(), "c");  // the held writes make one pass, without a further event
  Settle();
  EXPECT_EQ(Passed(), std::nullopt);

  // Events without a write neither pass nor move the last-pass time.
  clock_.Set(4000ms);
  for (uint32_t ops : {kFileCreate, kFileRemove, kFileRename, kFileChmod}) Event(ops);
  Settle();
  EXPECT_EQ(Passed(), std::nullopt);
  Event(kFileWrite | kFileChmod, "d");
  EXPECT_EQ(AwaitPass(), "d");

  clock_.Set(5000ms);
  Event(kFileWrite, "e");
  Settle();
  EXPECT_EQ(Passed(), std::nullopt);
  clock_.Set(5100ms);
  EXPECT_EQ(AwaitPass(), "e");
}

TEST_F(WatchAppChangesTest, EveryWritePassesInOrderWhenTheIntervalIsOver) {
  clock_.AlwaysSince(2s);
  Start();
  for (int i = 0; i < 6; ++i) Event(kFileWrite, "w" + std::to_string(i));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(AwaitPass(), "w" + std::to_string(i));
}

TEST_F(WatchAppChangesTest, ErrorsAreLoggedAndWatchingGoesOn) {
  clock_.AlwaysSince(2s);
  Start();
  Notice(base::Error::New("queue overflow"));
  Event(kFileWrite);
  EXPECT_EQ(AwaitPass(), "app.py");
}

TEST_F(WatchAppChangesTest, ClosedWatcherChannelEndsTheWatch) {
  Start();
  factory_.state->notices.close();
  Settle();
  EXPECT_FALSE(watch_->Changes().is_open());
  EXPECT_TRUE(factory_.state->closed);
}

TEST_F(WatchAppChangesTest, DestroyingTheWatchStopsAWaitingPass) {
  clock_.AlwaysSince(2s);
  Start();
  Event(kFileWrite, "one");
  Event(kFileWrite, "two");
  Settle();  // "one" waits for the app loop
  watch_.reset();
  Settle();
  EXPECT_TRUE(factory_.state->closed);
}

TEST_F(WatchAppChangesTest, CreateAndAddErrorsAreReturned) {
  factory_.create_error = base::Error::New("too many open files");
  auto created = WatchAppChanges(io_.get_executor(), "app.py", factory_, clock_, 1s);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text(), "too many open files");

  factory_.create_error.reset();
  factory_.state->add_error = base::Error::New("no such file or directory");
  auto added = WatchAppChanges(io_.get_executor(), "app.py", factory_, clock_, 1s);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text(), "no such file or directory");
  EXPECT_TRUE(factory_.state->closed);
}

}  // namespace
}  // namespace quorvel::appdev
