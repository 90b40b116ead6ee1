// When the subscription client's connection attempts start, how long each may
// take, and when they give up: the decisions of its reading task, made by a
// clock it is given, so that a test moves the clock and asserts each of them
// at the options' real values.
#pragma once

#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "gqlclient/subscriber.h"

namespace gqlclient {

// The cause of an attempt's error when its deadline cut it.
extern const base::Error kAttemptCut;

class RetrySchedule {
 public:
  using time_point = base::Clock::time_point;

  // Keeps references to both.
  RetrySchedule(const SubscriptionOptions& options, base::Clock& clock)
      : opt_(options), clock_(clock) {}

  // Whether the attempts give up now: retry_timeout has passed since the
  // first of the failed attempts in a row. failure() says why.
  bool GivesUp() const;
  // When no attempt may start yet: until when to wait. The wait ends at the
  // give-up if that comes first.
  std::optional<time_point> WaitUntil() const;
  // An attempt starts now: the time by which it must be connected and
  // acknowledged (attempt_timeout, and no later than the give-up).
  time_point Start();
  // The attempt could not be opened (it is followed by the retry delay).
  void Failed(const base::Error& err);
  // The attempt opened: the next starts no sooner than a retry delay after it.
  void Opened() { next_attempt_ = attempt_ + opt_.retry_delay; }
  // The opened connection was lost; with `delivered` a message of the stream
  // came on it, which gives the next attempts the whole budget again.
  void Lost(bool delivered, const base::Error& err);

  // The last failure worth naming.
  const base::Error& failure() const { return failure_; }

 private:
  void Note(const base::Error& err);

  const SubscriptionOptions& opt_;
  base::Clock& clock_;
  // The first of the attempts in a row that brought no message of the
  // stream. Only a connection that delivered a message (data, error or
  // complete) gives the next attempts the whole budget again: one that the
  // server acknowledges and cuts, or cuts for a protocol violation, is a
  // failed attempt like a refused one.
  std::optional<time_point> first_;
  // No attempt starts before this: a failed attempt is followed by the retry
  // delay, and attempts start at most one retry delay apart.
  std::optional<time_point> next_attempt_;
  time_point attempt_{};
  bool cut_by_budget_ = false;
  base::Error failure_;
};

}  // namespace gqlclient
