// The clock that time bounds are judged by: the system's monotonic clock in
// the tool, a clock the test moves in a test of a bound, so that a bound is
// tested at its real value, to the tick, without waiting for it.
#pragma once

#include <chrono>

namespace base {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual time_point Now() = 0;
  virtual duration Since(time_point t) = 0;
};

// The system's monotonic clock.
class TimeClock : public Clock {
 public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  duration Since(time_point t) override { return std::chrono::steady_clock::now() - t; }
};

// The process's TimeClock.
inline Clock& SystemClock() {
  static TimeClock clock;
  return clock;
}

// A clock that moves only when told, for tests: one thread at a time.
class ManualClock : public Clock {
 public:
  time_point Now() override { return now_; }
  duration Since(time_point t) override { return now_ - t; }
  void Advance(duration d) { now_ += d; }

 private:
  time_point now_ = std::chrono::steady_clock::now();
};

// A bound of `bound` shortened by the test override: the environment
// variable QUORVEL_TEST_TIME_BOUND_MS, when it holds a positive number of
// milliseconds, caps every time bound it is applied to (the HTTP client's
// silences, the subscription client's timers). It only ever shortens a bound,
// so a user's environment can make the tool give up sooner, never wait
// longer; a bound of zero (none) stays none.
std::chrono::milliseconds TestCapped(std::chrono::milliseconds bound);

}  // namespace base
