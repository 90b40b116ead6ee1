/*
 * Routes timer time through one process-wide atomic pointer: null means the steady clock, anything
 * else a test's clock. Timers read it in now() and in to_wait_duration(), which under a test clock
 * counts a pass and asks for no wait, while AwaitPasses blocks the test's thread until enough
 * passes are counted. TestCapped stands apart and shortens bounds from the environment.
 */
#include "base/clock.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace base {

namespace {

std::atomic<TimerTestClock*> timer_clock{nullptr};

}  // namespace

TimerClock::time_point TimerClock::now() noexcept {
  TimerTestClock* clock = timer_clock.load(std::memory_order_acquire);
  return clock == nullptr ? std::chrono::steady_clock::now() : clock->Now();
}

TimerClock::duration TimerWaitTraits::to_wait_duration(const TimerClock::duration& d) {
  TimerTestClock* clock = timer_clock.load(std::memory_order_acquire);
  if (clock == nullptr) return d;
  clock->Pass();
  return TimerClock::duration::zero();
}

TimerClock::duration TimerWaitTraits::to_wait_duration(const TimerClock::time_point& t) {
  TimerClock::time_point now = TimerClock::now();
  // As Asio's own traits: no overflow for a time far off.
  if (t <= now) return to_wait_duration(TimerClock::duration::zero());
  // t - now can overflow only when now is negative. With now at -5 and t at the maximum, max + now
  // is 5 below t, so the wait becomes the maximum.
  if (now.time_since_epoch() < TimerClock::duration::zero() &&
      t.time_since_epoch() > TimerClock::duration::max() + now.time_since_epoch()) {
    return to_wait_duration(TimerClock::duration::max());
  }
  return to_wait_duration(t - now);
}

void TimerTestClock::Watch(std::thread::id loop) {
  std::lock_guard lock(mu_);
  loop_ = loop;
}

void TimerTestClock::Pass() {
  std::lock_guard lock(mu_);
  if (std::this_thread::get_id() != loop_) return;
  ++passes_;
  cv_.notify_all();
}

bool TimerTestClock::AwaitPasses(int passes) {
  std::unique_lock lock(mu_);
  // The target counts from this call, so passes made earlier do not help reach it.
  uint64_t until = passes_ + static_cast<uint64_t>(passes);
  return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return passes_ >= until; });
}

// The release store pairs with the acquire loads, so a thread that sees the pointer also sees the
// clock it points to constructed.
void SetTimerClock(TimerTestClock* clock) { timer_clock.store(clock, std::memory_order_release); }

Clock& CurrentTimerClock() {
  TimerTestClock* clock = timer_clock.load(std::memory_order_acquire);
  return clock == nullptr ? SystemClock() : *clock;
}

std::chrono::milliseconds TestCapped(std::chrono::milliseconds bound) {
  // Read once: the bounds of one process are all capped alike.
  static const int64_t cap = [] {
    const char* text = std::getenv("QUORVEL_TEST_TIME_BOUND_MS");
    if (text == nullptr) return int64_t{0};
    std::string_view s(text);
    int64_t ms = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
    // The whole text must be a number: "500" gives 500, while "500ms", "-5" or an overflowing
    // value gives 0, which means no cap.
    return ec == std::errc() && end == s.data() + s.size() && ms > 0 ? ms : int64_t{0};
  }();
  if (cap == 0 || bound.count() <= 0 || bound.count() <= cap) return bound;
  return std::chrono::milliseconds(cap);
}

}  // namespace base
