#include "base/clock.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace base {

namespace {

std::atomic<Clock*> timer_clock{nullptr};

}  // namespace

TimerClock::time_point TimerClock::now() noexcept {
  Clock* clock = timer_clock.load(std::memory_order_acquire);
  return clock == nullptr ? std::chrono::steady_clock::now() : clock->Now();
}

TimerClock::duration TimerWaitTraits::to_wait_duration(const TimerClock::duration& d) {
  if (timer_clock.load(std::memory_order_acquire) == nullptr) return d;
  return std::min<TimerClock::duration>(d, std::chrono::milliseconds(1));
}

TimerClock::duration TimerWaitTraits::to_wait_duration(const TimerClock::time_point& t) {
  TimerClock::time_point now = TimerClock::now();
  // As Asio's own traits: no overflow for a time far off.
  if (t <= now) return TimerClock::duration::zero();
  if (now.time_since_epoch() < TimerClock::duration::zero() &&
      t.time_since_epoch() > TimerClock::duration::max() + now.time_since_epoch()) {
    return to_wait_duration(TimerClock::duration::max());
  }
  return to_wait_duration(t - now);
}

void SetTimerClock(Clock* clock) { timer_clock.store(clock, std::memory_order_release); }

std::chrono::milliseconds TestCapped(std::chrono::milliseconds bound) {
  // Read once: the bounds of one process are all capped alike.
  static const int64_t cap = [] {
    const char* text = std::getenv("QUORVEL_TEST_TIME_BOUND_MS");
    if (text == nullptr) return int64_t{0};
    std::string_view s(text);
    int64_t ms = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
    return ec == std::errc() && end == s.data() + s.size() && ms > 0 ? ms : int64_t{0};
  }();
  if (cap == 0 || bound.count() <= 0 || bound.count() <= cap) return bound;
  return std::chrono::milliseconds(cap);
}

}  // namespace base
