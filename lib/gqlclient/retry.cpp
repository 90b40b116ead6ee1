/*
 * Works out from the clock when the next connection attempt may start, its deadline and when
 * attempts give up. The caller asks GivesUp, then WaitUntil, then calls Start, and reports through
 * Failed, or through Opened and later Lost.
 */
#include "gqlclient/retry.h"

#include <algorithm>

namespace gqlclient {

const base::Error kAttemptCut = base::Error::New("attempt cut at its deadline");

bool RetrySchedule::GivesUp() const {
  return failure_ && first_ && clock_.Now() - *first_ >= opt_.retry_timeout;
}

std::optional<RetrySchedule::time_point> RetrySchedule::WaitUntil() const {
  if (!next_attempt_ || clock_.Now() >= *next_attempt_) return std::nullopt;
  if (failure_ && first_) return std::min(*next_attempt_, *first_ + opt_.retry_timeout);
  return next_attempt_;
}

RetrySchedule::time_point RetrySchedule::Start() {
  attempt_ = clock_.Now();
  if (!first_) first_ = attempt_;
  time_point budget_end = *first_ + opt_.retry_timeout;
  // With the default options, an attempt started at 31 s could last until 61 s, so the budget's
  // end at 60 s cuts it.
  cut_by_budget_ = budget_end < attempt_ + opt_.attempt_timeout;
  return std::min(attempt_ + opt_.attempt_timeout, budget_end);
}

void RetrySchedule::Note(const base::Error& err) {
  // An attempt the give-up cut short says less than the failure before it.
  if (!(cut_by_budget_ && failure_ && base::Is(err, kAttemptCut))) failure_ = err;
}

void RetrySchedule::Failed(const base::Error& err) {
  Note(err);
  next_attempt_ = clock_.Now() + opt_.retry_delay;
}

void RetrySchedule::Lost(bool delivered, const base::Error& err) {
  if (delivered) {
    first_.reset();
    failure_ = {};
  } else {
    Note(err);
  }
}

}  // namespace gqlclient
