// Catches the signals that ask a blocking command to stop (SIGINT, SIGTERM,
// SIGHUP) while it lives, so that the command can stop its work at the next
// check, clean up and then end as the signal would have ended it.
#pragma once

namespace base {

// One at a time. The handler only notes the first signal; it is installed
// without SA_RESTART, so a blocking wait (a poll, a read) returns early and
// its caller gets to look at Caught(). A signal the process ignores stays
// ignored.
class InterruptCatcher {
 public:
  InterruptCatcher();
  // Puts back the handling the signals had before; a signal caught stays
  // noted for RaiseCaughtInterrupt.
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  // The first signal caught since it was made, or 0. Safe from any thread.
  int Caught() const;
};

// Raises the signal the last catcher noted, with the handling the process
// had before it (by default it ends the process), and forgets it; nothing
// without one.
void RaiseCaughtInterrupt();

}  // namespace base
