#include "internal/appdev/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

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
  base::Channel<FileEvent> events{1};
  base::Channel<base::Error> errors{1};
  std::vector<std::string> added;
  std::atomic<bool> closed{false};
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
    state_->events.Close();
    state_->errors.Close();
    return {};
  }
  base::Channel<base::Error>& GetErrors() override { return state_->errors; }
  base::Channel<FileEvent>& GetEvents() override { return state_->events; }

 private:
  std::shared_ptr<FakeState> state_;
};

class FakeFactory : public FileWatcherFactory {
 public:
  base::Expected<std::unique_ptr<FileWatcher>> Create() override {
    if (create_error) return base::Fail(*create_error);
    return std::unique_ptr<FileWatcher>(new FakeWatcher(state));
  }
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  std::optional<base::Error> create_error;
};

class WatchAppChangesTest : public ::testing::Test {
 protected:
  void Start() {
    auto watch = WatchAppChanges("app.py", factory_, clock_, 1s);
    ASSERT_TRUE(watch) << watch.error().text();
    watch_.emplace(std::move(*watch));
    Settle();  // the task has read its start time
  }
  void Event(uint32_t ops, const std::string& path = "app.py") {
    ASSERT_TRUE(factory_.state->events.Send(FileEvent{path, ops}));
  }
  // Returns once the watch task has dealt with every event sent before and
  // looked at the clock since: the task holds at most three events unread
  // (the watcher's channel, its forwarder and its inbox), so once a fifth
  // goes in it has taken the second.
  void Settle() {
    for (int i = 0; i < 5; ++i) Event(kFileChmod, "sync");
  }
  std::optional<std::string> Passed() { return watch_->Changes().TryReceive(); }
  std::optional<std::string> AwaitPass() { return watch_->Changes().ReceiveFor(10s); }

  FakeFactory factory_;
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
  Settle();
  EXPECT_EQ(Passed(), "early");  // passed once the interval is over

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
  Settle();
  EXPECT_EQ(Passed(), "d");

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
  std::thread sender([&] {
    for (int i = 0; i < 6; ++i) Event(kFileWrite, "w" + std::to_string(i));
  });
  for (int i = 0; i < 6; ++i) EXPECT_EQ(AwaitPass(), "w" + std::to_string(i));
  sender.join();
}

TEST_F(WatchAppChangesTest, ErrorsAreLoggedAndWatchingGoesOn) {
  clock_.AlwaysSince(2s);
  Start();
  ASSERT_TRUE(factory_.state->errors.Send(base::Error::New("queue overflow")));
  Event(kFileWrite);
  EXPECT_EQ(AwaitPass(), "app.py");
}

TEST_F(WatchAppChangesTest, ClosedWatcherChannelEndsTheWatch) {
  for (bool close_events : {true, false}) {
    factory_.state = std::make_shared<FakeState>();
    Start();
    if (close_events) {
      factory_.state->events.Close();
    } else {
      factory_.state->errors.Close();
    }
    EXPECT_EQ(watch_->Changes().ReceiveFor(10s), std::nullopt) << close_events;
    EXPECT_TRUE(watch_->Changes().closed()) << close_events;
    EXPECT_TRUE(factory_.state->closed) << close_events;  // closed before the change channel
    watch_.reset();
  }
}

TEST_F(WatchAppChangesTest, DestroyingTheWatchStopsAWaitingPass) {
  clock_.AlwaysSince(2s);
  Start();
  Event(kFileWrite, "one");
  Event(kFileWrite, "two");  // waits for room on the change channel
  watch_.reset();
  EXPECT_TRUE(factory_.state->closed);
}

TEST_F(WatchAppChangesTest, CreateAndAddErrorsAreReturned) {
  factory_.create_error = base::Error::New("too many open files");
  auto created = WatchAppChanges("app.py", factory_, clock_, 1s);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text(), "too many open files");

  factory_.create_error.reset();
  factory_.state->add_error = base::Error::New("no such file or directory");
  auto added = WatchAppChanges("app.py", factory_, clock_, 1s);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text(), "no such file or directory");
  EXPECT_TRUE(factory_.state->closed);
}

}  // namespace
}  // namespace quorvel::appdev
