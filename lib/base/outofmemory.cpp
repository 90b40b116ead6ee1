/*
 * Routes an uncaught std::bad_alloc through the process's terminate handler to a report and a
 * plain exit.
 */
#include "base/outofmemory.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace base {
namespace {

std::atomic<OutOfMemoryReport> current_report{nullptr};
std::terminate_handler previous_handler = nullptr;

[[noreturn]] void OnTerminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      // Rethrowing is how the handler learns the exception's type.
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      if (OutOfMemoryReport report = current_report.load()) report();
      // Skips destructors and atexit handlers, which might allocate again.
      std::_Exit(1);
    } catch (...) {
    }
  }
  if (previous_handler) previous_handler();
  std::abort();
}

}  // namespace

void SetOutOfMemoryReport(OutOfMemoryReport report) {
  current_report.store(report);
  std::terminate_handler old = std::set_terminate(OnTerminate);
  // On a second call the old handler is OnTerminate itself; storing it would make it call itself
  // forever.
  if (old != OnTerminate) previous_handler = old;
}

void WriteStderr(const char* text) {
  for (size_t done = 0, n = std::strlen(text); done < n;) {
    ssize_t w = ::write(STDERR_FILENO, text + done, n - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

}  // namespace base
