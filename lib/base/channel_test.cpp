#include "base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace base {
namespace {

// The readiness hook runs once, outside the lock (a hook that takes the
// value and asks again must not deadlock), at once when the channel is
// ready already, and a replaced hook never runs.
TEST(ChannelTest, ReadinessHook) {
  Channel<int> ch(4);
  int calls = 0;
  ch.OnReady([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  ch.OnReady([&] { calls += 10; });  // replaces the first
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_EQ(calls, 10);
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_EQ(calls, 10);  // once per hook

  ch.OnReady([&] { ++calls; });  // a value is queued: at once
  EXPECT_EQ(calls, 11);

  std::vector<int> got;
  std::function<void()> drain = [&] {
    while (auto v = ch.TryReceive()) got.push_back(*v);
    if (!ch.closed()) ch.OnReady(drain);
  };
  drain();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(3));
    ch.Close();
  });
  sender.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));

  bool closed_ready = false;
  ch.OnReady([&] { closed_ready = true; });  // closed: at once
  EXPECT_TRUE(closed_ready);
}

TEST(ChannelTest, CloseWakesTheHook) {
  Channel<int> ch(1);
  std::atomic<bool> ready{false};
  ch.OnReady([&] { ready = true; });
  std::thread closer([&] { ch.Close(); });
  closer.join();
  EXPECT_TRUE(ready);
  EXPECT_FALSE(ch.TryReceive());
}

}  // namespace
}  // namespace base
