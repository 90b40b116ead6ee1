#include "base/interrupt.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace base {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// Lock-free, so the handler may store it.
std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction g_previous[kSignals.size()];

void OnSignal(int sig) {
  int saved_errno = errno;
  int none = 0;
  g_caught.compare_exchange_strong(none, sig);
  errno = saved_errno;
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
  g_caught.store(0);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(kSignals[i], &action, &g_previous[i]);
    if (g_previous[i].sa_handler == SIG_IGN) sigaction(kSignals[i], &g_previous[i], nullptr);
  }
}

InterruptCatcher::~InterruptCatcher() {
  for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

int InterruptCatcher::Caught() const { return g_caught.load(); }

void RaiseCaughtInterrupt() {
  int sig = g_caught.exchange(0);
  if (sig != 0) raise(sig);
}

}  // namespace base
