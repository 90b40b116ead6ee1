/*
 * Signals travel from the handler to ordinary code through process-wide atomics, which outlive the
 * catcher. The constructor clears the note before it installs the handler; the destructor restores
 * the old handling but leaves the note. RaiseCaughtInterrupt belongs after that, since an earlier
 * raise would only reach OnSignal again.
 */
#include "base/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace base {
namespace {

// Lock-free, so the handler may use them.
std::atomic<int> g_caught{0};
std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction g_previous[NSIG];

void OnSignal(int sig) {
  // write may change errno, which the interrupted code may be about to read.
  int saved_errno = errno;
  int none = 0;
  // Succeeds only while nothing is noted, so a later signal cannot replace the first.
  g_caught.compare_exchange_strong(none, sig);
  int fd = g_wake_fd.load();
  if (fd >= 0) (void)!::write(fd, "", 1);
  errno = saved_errno;
}

}  // namespace

InterruptCatcher::InterruptCatcher() : InterruptCatcher({SIGINT, SIGTERM, SIGHUP}) {}

InterruptCatcher::InterruptCatcher(std::initializer_list<int> signals, int wake_fd) {
  if (signals.size() > kMaxSignals) std::abort();
  g_caught.store(0);
  g_wake_fd.store(wake_fd);
  for (int sig : signals) {
    signals_[count_++] = sig;
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(sig, &action, &g_previous[sig]);
    if (g_previous[sig].sa_handler == SIG_IGN) sigaction(sig, &g_previous[sig], nullptr);
  }
}

InterruptCatcher::~InterruptCatcher() {
  for (size_t i = 0; i < count_; ++i) sigaction(signals_[i], &g_previous[signals_[i]], nullptr);
  g_wake_fd.store(-1);
}

int InterruptCatcher::Caught() const { return g_caught.load(); }

int CaughtInterrupt() { return g_caught.load(); }

void RaiseCaughtInterrupt() {
  int sig = g_caught.exchange(0);
  if (sig != 0) raise(sig);
}

}  // namespace base
