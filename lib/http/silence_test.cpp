#include "http/silence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "http/http.h"

namespace http {
namespace {

using namespace std::chrono_literals;

// The shipped bounds, as a Request has them.
SilenceBounds Shipped() {
  Request r;
  return {r.connect_timeout_ms, r.reply_timeout_ms, r.idle_timeout_ms};
}

// Moves the clock one millisecond at a time for at most `limit`, asking the
// judge after each tick, as libcurl's progress callback does; `progress`
// gives the counts at a tick (a transfer's bytes so far). The failure and
// the tick it came at, or empty and `limit` when none came.
struct Verdict {
  std::string failure;
  std::chrono::milliseconds at;
};
struct Progress {
  int64_t downloaded = 0, upload_total = 0, uploaded = 0;
};
Verdict Tick(SilenceJudge& judge, base::ManualClock& clock, std::chrono::milliseconds limit,
             const std::function<Progress(std::chrono::milliseconds)>& progress) {
  for (std::chrono::milliseconds t = 1ms; t <= limit; t += 1ms) {
    clock.Advance(1ms);
    Progress p = progress(t);
    if (std::string f = judge.Judge(p.downloaded, p.upload_total, p.uploaded); !f.empty()) {
      return {f, t};
    }
  }
  return {"", limit};
}

Progress Still(std::chrono::milliseconds) { return {}; }

// Each shipped bound fires at its value to the millisecond, not a tick
// before, with its text; a transfer that moves is not a silent one.
TEST(SilenceJudge, EachBoundFiresAtItsValue) {
  struct Case {
    const char* name;
    bool request_started;  // the connection is ready at the start
    std::function<Progress(std::chrono::milliseconds)> progress;
    std::function<void(SilenceJudge&, std::chrono::milliseconds)> at_tick;
    std::string failure;
    std::chrono::milliseconds at;
    SilenceBounds bounds = Shipped();
  } cases[] = {
      {"no connection", false, Still, {}, "no connection within 60 s", 60s},
      {"no reply to a request sent at once",
       true,
       Still,
       {},
       "no reply within 60 s of the request",
       60s},
      // With equal bounds a peer that never answers is named so, not as an
      // idle transfer: the reply's bound is judged first.
      {"no reply, both bounds equal",
       true,
       Still,
       {},
       "no reply within 5 s of the request",
       5s,
       {0, 5000, 5000}},
      // The request's last byte goes out at 10 s: the reply's bound counts
      // from there, although the upload was quiet before.
      {"no reply after a slow upload",
       true,
       [](std::chrono::milliseconds t) {
         return Progress{0, 100, t < 10s ? t.count() / 1000 : 100};
       },
       {},
       "no reply within 60 s of the request",
       70s},
      // An upload that stops, the request not yet all sent: the silence.
      {"an upload that stops",
       true,
       [](std::chrono::milliseconds t) { return Progress{0, 100, t < 5s ? 1 : 2}; },
       {},
       "nothing sent or received for 60 s",
       65s},
      // The headers end at 1 s and a byte comes at 20 s: silent from then.
      {"a body that stops", true,
       [](std::chrono::milliseconds t) { return Progress{t < 20s ? 0 : 1, 0, 0}; },
       [](SilenceJudge& j, std::chrono::milliseconds t) {
         if (t == 1s) j.HeadersEnded();
       },
       "nothing sent or received for 60 s", 80s},
      // The header callback's bytes count as bytes moved.
      {"headers trickled, never ended", true, Still,
       [](SilenceJudge& j, std::chrono::milliseconds t) {
         if (t % 1s == 0ms) j.Moved();
       },
       "no reply within 60 s of the request", 60s},
      {"a body of a byte every 59.999 s", true,
       [](std::chrono::milliseconds t) { return Progress{t.count() / 59'999, 0, 0}; },
       [](SilenceJudge& j, std::chrono::milliseconds t) {
         if (t == 1ms) j.HeadersEnded();
       },
       "", 600s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::ManualClock clock;
    SilenceJudge judge(c.bounds, clock);
    if (c.request_started) judge.RequestStarted();
    Verdict v = Tick(judge, clock, c.at + 1s, [&](std::chrono::milliseconds t) {
      if (c.at_tick) c.at_tick(judge, t);
      return c.progress(t);
    });
    EXPECT_EQ(v.failure, c.failure);
    EXPECT_EQ(v.at, c.failure.empty() ? c.at + 1s : c.at);
  }
}

// A bound of 0 is none; a redirect's new request starts each clock again.
TEST(SilenceJudge, NoBoundAndANewRequest) {
  base::ManualClock clock;
  SilenceJudge none({0, 0, 0}, clock);
  EXPECT_EQ(Tick(none, clock, 600s, Still).failure, "");
  none.RequestStarted();
  EXPECT_EQ(Tick(none, clock, 600s, Still).failure, "");

  SilenceJudge judge({60'000, 250, 60'000}, clock);
  judge.RequestStarted();
  EXPECT_EQ(Tick(judge, clock, 249ms, Still).failure, "");
  judge.RequestStarted();
  Verdict v = Tick(judge, clock, 1s, Still);
  EXPECT_EQ(v.failure, "no reply within 250 ms of the request");
  EXPECT_EQ(v.at, 250ms);
}

// libcurl calls the judge about once a second while nothing moves: a bound
// is then met at the first call at or after it, never before.
TEST(SilenceJudge, SecondlyCallsMeetTheBoundAtTheFirstCallAfterIt) {
  base::ManualClock clock;
  SilenceJudge judge(Shipped(), clock);
  clock.Advance(700ms);
  judge.RequestStarted();
  std::chrono::milliseconds elapsed = 0ms;
  std::string failure;
  while (failure.empty() && elapsed < 120s) {
    clock.Advance(1s);
    elapsed += 1s;
    failure = judge.Judge(0, 0, 0);
  }
  EXPECT_EQ(failure, "no reply within 60 s of the request");
  EXPECT_EQ(elapsed, 60s);
}

TEST(SilenceJudge, DurationText) {
  EXPECT_EQ(DurationText(60'000), "60 s");
  EXPECT_EQ(DurationText(300), "300 ms");
  EXPECT_EQ(DurationText(1500), "1500 ms");
}

}  // namespace
}  // namespace http
