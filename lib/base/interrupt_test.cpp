#include "base/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace base {
namespace {

volatile sig_atomic_t g_seen = 0;
void Seen(int sig) { g_seen = sig; }

// Sets the handling of `sig` for the test and puts the one before back after it.
class Handling {
 public:
  Handling(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &previous_);
  }
  ~Handling() { sigaction(sig_, &previous_, nullptr); }

 private:
  int sig_;
  struct sigaction previous_{};
};

// The signals are only noted while a catcher lives; the handling from before
// comes back after it, and the noted signal is raised with that handling.
TEST(InterruptCatcherTest, NotesTheFirstSignalAndRaisesItAfterwards) {
  Handling seen(SIGTERM, Seen);
  {
    InterruptCatcher catcher;
    EXPECT_EQ(catcher.Caught(), 0);
    raise(SIGTERM);
    raise(SIGINT);
    EXPECT_EQ(catcher.Caught(), SIGTERM);  // the first one counts
    EXPECT_EQ(g_seen, 0);
  }
  EXPECT_EQ(g_seen, 0);
  RaiseCaughtInterrupt();
  EXPECT_EQ(g_seen, SIGTERM);
  g_seen = 0;
  RaiseCaughtInterrupt();  // forgotten once raised
  EXPECT_EQ(g_seen, 0);
}

TEST(InterruptCatcherTest, AnIgnoredSignalStaysIgnored) {
  Handling ignored(SIGHUP, SIG_IGN);
  {
    InterruptCatcher catcher;
    raise(SIGHUP);
    EXPECT_EQ(catcher.Caught(), 0);
  }
  struct sigaction now{};
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace base
