#include "base/interrupt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

// A catcher of the caller's signals wakes a poll on the other end of its
// descriptor, and leaves the signals it was not given alone.
TEST(InterruptCatcherTest, TheCallersSignalsWakeItsDescriptor) {
  int wake[2];
  ASSERT_EQ(pipe2(wake, O_NONBLOCK | O_CLOEXEC), 0);
  Handling seen(SIGUSR2, Seen);
  {
    InterruptCatcher catcher({SIGUSR1, SIGPIPE}, wake[1]);
    raise(SIGUSR2);
    EXPECT_EQ(g_seen, SIGUSR2);
    EXPECT_EQ(catcher.Caught(), 0);
    raise(SIGUSR1);
    EXPECT_EQ(catcher.Caught(), SIGUSR1);
    EXPECT_EQ(CaughtInterrupt(), SIGUSR1);
    char byte;
    EXPECT_EQ(read(wake[0], &byte, 1), 1);
  }
  g_seen = 0;
  struct sigaction now{};
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);  // put back, so raising it would end the test
  close(wake[0]);
  close(wake[1]);
  EXPECT_EQ(CaughtInterrupt(), SIGUSR1);
  Handling forget(SIGUSR1, Seen);
  RaiseCaughtInterrupt();
  EXPECT_EQ(g_seen, SIGUSR1);
  EXPECT_EQ(CaughtInterrupt(), 0);
}

}  // namespace
}  // namespace base
