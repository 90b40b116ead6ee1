#include "http/silence.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"

namespace http {

std::string DurationText(long ms) {
  return ms % 1000 == 0 ? base::Format("%d s", ms / 1000) : base::Format("%d ms", ms);
}

SilenceJudge::SilenceJudge(SilenceBounds bounds, base::Clock& clock, bool connected)
    : bounds_(bounds),
      clock_(&clock),
      start_(clock.Now()),
      connected_(connected),
      last_activity_(start_) {}

void SilenceJudge::RequestStarted() {
  connected_ = true;
  request_sent_.reset();
  headers_done_ = false;
  Moved();
}

std::string SilenceJudge::NoConnection() const {
  return base::Format("no connection within %s", DurationText(bounds_.connect_ms));
}

std::string SilenceJudge::Judge(int64_t downloaded, int64_t upload_total, int64_t uploaded) {
  base::Clock::time_point now = clock_->Now();
  auto past = [&](base::Clock::time_point since, long ms) {
    return ms > 0 && now - since >= std::chrono::milliseconds(ms);
  };
  if (downloaded != downloaded_ || uploaded != uploaded_) {
    downloaded_ = downloaded;
    uploaded_ = uploaded;
    last_activity_ = now;
  }
  // libcurl bounds the connection too, to the millisecond, with the same
  // text; judged here as well, the bound holds by the same clock as the others.
  if (!connected_) return past(start_, bounds_.connect_ms) ? NoConnection() : std::string();
  // While the reply is awaited, the silence is counted from the request's
  // end, so that with equal bounds a peer that never answers is named so,
  // not as an idle transfer a moment before.
  base::Clock::time_point silent_since = last_activity_;
  if (!headers_done_) {
    // The request's last byte moved at the last move seen, not when this
    // call came (up to a second later while nothing moves).
    if (!request_sent_ && uploaded >= upload_total) request_sent_ = last_activity_;
    if (request_sent_ && past(*request_sent_, bounds_.reply_ms)) {
      return base::Format("no reply within %s of the request", DurationText(bounds_.reply_ms));
    }
    if (request_sent_) silent_since = std::max(silent_since, *request_sent_);
  }
  if (past(silent_since, bounds_.idle_ms)) {
    return base::Format("nothing sent or received for %s", DurationText(bounds_.idle_ms));
  }
  return {};
}

}  // namespace http
