// The clock that time bounds are judged by: the system's monotonic clock in
// the tool, a clock the test moves in a test of a bound, so that a bound is
// tested at its real value, to the tick, without waiting for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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

// A clock that moves only when told, for tests; it may be read from any
// thread while the test moves it.
class ManualClock : public Clock {
 public:
  time_point Now() override { return start_ + duration(offset_.load()); }
  duration Since(time_point t) override { return Now() - t; }
  void Advance(duration d) { offset_ += d.count(); }

 private:
  const time_point start_ = std::chrono::steady_clock::now();
  std::atomic<duration::rep> offset_{0};
};

// The clock of Asio's timers that tests move: with
//   asio::basic_waitable_timer<base::TimerClock, base::TimerWaitTraits>
// a timer reads the process's timer clock, the system's unless a test has set
// one of its own (SetTimerClock). Under a test's clock an event loop with a
// timer set does not sleep: it looks at the clock again at once, so that a
// timer ends as soon as the test moves the clock past it.
struct TimerClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

struct TimerWaitTraits {
  static TimerClock::duration to_wait_duration(const TimerClock::duration& d);
  static TimerClock::duration to_wait_duration(const TimerClock::time_point& t);
};

// A ManualClock for Asio's timers, which also tells a test when an event
// loop has caught up with a move: Asio asks the wait traits how long to wait
// after each pass over its timers, and the clock counts those passes of the
// one thread it watches.
class TimerTestClock : public ManualClock {
 public:
  // The thread whose passes count.
  void Watch(std::thread::id loop);
  // Waits until the watched thread has made `passes` more passes (each runs
  // the handlers the one before made ready, and so on), at most 10 s; false
  // when it has not.
  bool AwaitPasses(int passes = 20);
  // Called by the wait traits.
  void Pass();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread::id loop_;
  uint64_t passes_ = 0;
};

// For tests: the clock TimerClock reads, or nullptr for the system's. Set
// before any timer of that clock is set, and kept until none waits.
void SetTimerClock(TimerTestClock* clock);
// The clock TimerClock reads, for code that judges by the timers' time.
Clock& CurrentTimerClock();

// A bound of `bound` shortened by the test override: the environment
// variable QUORVEL_TEST_TIME_BOUND_MS, when it holds a positive number of
// milliseconds, caps every time bound it is applied to (the HTTP client's
// silences, the subscription client's timers). It only ever shortens a bound,
// so a user's environment can make the tool give up sooner, never wait
// longer; a bound of zero (none) stays none.
std::chrono::milliseconds TestCapped(std::chrono::milliseconds bound);

}  // namespace base
