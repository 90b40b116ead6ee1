// The judge of a transfer's silences: the connection, the wait for the
// reply's headers after the request went out, and any stretch without a byte
// in either direction. libcurl calls its progress callback often while bytes
// move and about once a second while none do; the callback hands the
// progress to the judge, which reads the time from its clock, so that a test
// drives it with a clock of its own and fake progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"

namespace http {

// "60 s", "250 ms": a bound as an error names it.
std::string DurationText(long ms);

// Each in milliseconds, 0 for none.
struct SilenceBounds {
  long connect_ms = 0;
  long reply_ms = 0;
  long idle_ms = 0;
};

class SilenceJudge {
 public:
  // The connection's bound counts from here; `connected` when no call will
  // say when the connection is ready (the silences then count from here).
  SilenceJudge(SilenceBounds bounds, base::Clock& clock, bool connected = false);

  // A connection is ready and a request starts on it.
  void RequestStarted();
  // A byte of the request or of the reply moved.
  void Moved() { last_activity_ = clock_->Now(); }
  // The headers of the final reply ended.
  void HeadersEnded() { headers_done_ = true; }

  bool connected() const { return connected_; }
  bool headers_done() const { return headers_done_; }

  // The bytes moved so far, as libcurl counts them: the failure that ends the
  // transfer, or empty.
  std::string Judge(int64_t downloaded, int64_t upload_total, int64_t uploaded);

  // The failure when the connection's bound is over.
  std::string NoConnection() const;

 private:
  SilenceBounds bounds_;
  base::Clock* clock_;
  base::Clock::time_point start_;
  bool connected_;
  bool headers_done_ = false;
  base::Clock::time_point last_activity_;
  std::optional<base::Clock::time_point> request_sent_;
  int64_t downloaded_ = 0;
  int64_t uploaded_ = 0;
};

}  // namespace http
