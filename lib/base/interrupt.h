// Catches the signals that ask a blocking command to stop (SIGINT, SIGTERM,
// SIGHUP, or a set the caller names) while it lives, so that the command can
// stop its work at the next check, clean up and then end as the signal would
// have ended it. The one home of "note a signal, raise it again later": the
// download's transfer and the terminal's questions both use it.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

namespace base {

// One at a time. The handler only notes the first signal (and, when a wake
// descriptor is given, writes a byte to it, so that a poll on its other end
// returns); it is installed without SA_RESTART, so a blocking wait (a poll, a
// read) returns early and its caller gets to look at Caught(). A signal the
// process ignores stays ignored.
class InterruptCatcher {
 public:
  // SIGINT, SIGTERM and SIGHUP.
  InterruptCatcher();
  // `signals`: at most kMaxSignals of them. `wake_fd`: non-blocking, or -1.
  explicit InterruptCatcher(std::initializer_list<int> signals, int wake_fd = -1);
  // Puts back the handling the signals had before; a signal caught stays
  // noted for RaiseCaughtInterrupt.
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  // The first signal caught since it was made, or 0. Safe from any thread.
  int Caught() const;

  static constexpr size_t kMaxSignals = 8;

 private:
  std::array<int, kMaxSignals> signals_{};
  size_t count_ = 0;
};

// The signal the last catcher noted and that has not been raised, or 0.
int CaughtInterrupt();

// Raises the signal the last catcher noted, with the handling the process
// had before it (by default it ends the process), and forgets it; nothing
// without one.
void RaiseCaughtInterrupt();

}  // namespace base
