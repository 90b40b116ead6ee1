#include "gqlclient/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

namespace gqlclient {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// How one attempt goes, from its start.
struct Attempt {
  // When it ends: refused (or, with `opens`, acknowledged); none: it stalls
  // until its deadline cuts it.
  std::optional<milliseconds> ends_after;
  bool opens = false;
  // With `opens`: the connection is lost this long after, having delivered
  // a message of the stream or not.
  milliseconds lost_after = 0ms;
  bool delivered = false;
};

struct Trace {
  std::vector<milliseconds> starts;
  std::optional<milliseconds> gave_up;
  std::string failure;
};

// The client's reading task in virtual time: the clock moves a millisecond
// at a time through every wait and attempt, and the give-up is asked at each
// tick of a wait (never true before the wait's end).
Trace Drive(const SubscriptionOptions& opt, const std::function<Attempt(size_t)>& script,
            milliseconds limit) {
  base::ManualClock clock;
  const auto t0 = clock.Now();
  auto at = [&] { return std::chrono::duration_cast<milliseconds>(clock.Now() - t0); };
  auto until = [&](base::Clock::time_point end) {
    while (clock.Now() < end) clock.Advance(1ms);
  };
  RetrySchedule schedule(opt, clock);
  Trace run;
  while (at() <= limit) {
    if (schedule.GivesUp()) {
      run.gave_up = at();
      run.failure = schedule.failure().text();
      return run;
    }
    if (auto end = schedule.WaitUntil()) {
      while (clock.Now() < *end) {
        EXPECT_FALSE(schedule.GivesUp()) << "at " << at().count() << " ms";
        clock.Advance(1ms);
      }
      continue;
    }
    auto deadline = schedule.Start();
    size_t n = run.starts.size();
    run.starts.push_back(at());
    Attempt a = script(n);
    auto start = clock.Now();
    if (!a.ends_after || start + *a.ends_after >= deadline) {
      until(deadline);
      schedule.Failed(base::Error::Wrap("cut " + std::to_string(n), kAttemptCut));
      continue;
    }
    until(start + *a.ends_after);
    if (!a.opens) {
      schedule.Failed(base::Error::New("refused " + std::to_string(n)));
      continue;
    }
    schedule.Opened();
    until(clock.Now() + a.lost_after);
    schedule.Lost(a.delivered, base::Error::New("lost " + std::to_string(n)));
  }
  return run;
}

std::vector<milliseconds> Every(milliseconds step, milliseconds from, milliseconds before) {
  std::vector<milliseconds> out;
  for (milliseconds t = from; t < before; t += step) out.push_back(t);
  return out;
}

// The shipped options (a retry delay of 1 s, a give-up after 60 s, 30 s an
// attempt): when each attempt starts and the millisecond the attempts give
// up, with the failure they name.
TEST(RetrySchedule, AttemptsAndTheGiveUpAtTheShippedValues) {
  struct Case {
    const char* name;
    std::function<Attempt(size_t)> script;
    std::vector<milliseconds> starts;
    std::optional<milliseconds> gave_up;
    std::string failure;
  } cases[] = {
      {"refused at once: one attempt a second, given up at 60 s",
       [](size_t) { return Attempt{0ms}; }, Every(1s, 0s, 60s), 60s, "refused 59"},
      // The attempt of 59.8 s would be refused at 60.1 s: the give-up cuts it,
      // and the failure named is the one before.
      {"refused after 300 ms: the retry delay follows each failure",
       [](size_t) { return Attempt{300ms}; }, Every(1300ms, 0s, 60s), 60s, "refused 45"},
      // The second attempt is cut by the give-up, not by its own 30 s: the
      // failure named is the first one's.
      {"stalled attempts: cut at 30 s, then at the give-up",
       [](size_t) { return Attempt{}; },
       {0s, 31s},
       60s,
       "cut 0"},
      {"acknowledged, lost after 10 s without a message",
       [](size_t) { return Attempt{0ms, true, 10s}; }, Every(10s, 0s, 60s), 60s, "lost 5"},
      {"acknowledged and cut at once: attempts a retry delay apart",
       [](size_t) { return Attempt{0ms, true, 0ms}; }, Every(1s, 0s, 60s), 60s, "lost 59"},
      // The third attempt starts 2 ms before the give-up, which cuts it.
      {"acknowledged after 29.999 s and lost",
       [](size_t) { return Attempt{29'999ms, true, 0ms}; },
       {0s, 29'999ms, 59'998ms},
       60s,
       "lost 1"},
      {"a connection that delivers gives the budget back",
       [](size_t) { return Attempt{0ms, true, 10s, true}; }, Every(10s, 0s, 610s), std::nullopt,
       ""},
      // The budget counts from the first attempt after the delivering one.
      {"delivered once, then refused",
       [](size_t n) { return n == 0 ? Attempt{0ms, true, 10s, true} : Attempt{0ms}; },
       [] {
         auto starts = Every(1s, 10s, 70s);
         starts.insert(starts.begin(), 0ms);
         return starts;
       }(),
       70s, "refused 60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trace run = Drive(SubscriptionOptions{}, c.script, 600s);
    EXPECT_EQ(run.starts, c.starts);
    EXPECT_EQ(run.gave_up, c.gave_up);
    EXPECT_EQ(run.failure, c.failure);
  }
}

// Each attempt must be connected and acknowledged within attempt_timeout,
// and no later than the give-up.
TEST(RetrySchedule, AnAttemptsDeadline) {
  base::ManualClock clock;
  const auto t0 = clock.Now();
  SubscriptionOptions opt;
  RetrySchedule schedule(opt, clock);
  EXPECT_EQ(schedule.Start() - t0, 30s);
  clock.Advance(45s);
  schedule.Failed(base::Error::New("refused"));
  clock.Advance(1s);
  EXPECT_EQ(schedule.Start() - t0, 60s);
}

}  // namespace
}  // namespace gqlclient
