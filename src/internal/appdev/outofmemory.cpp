#include "internal/appdev/outofmemory.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "internal/appdev/process.h"

namespace quorvel::appdev {

namespace {

thread_local const char* current_role = nullptr;
std::terminate_handler previous_handler = nullptr;

void Put(const char* text) {
  // Nothing is allocated on the way out: the line is written as it is.
  for (size_t done = 0, n = std::strlen(text); done < n;) {
    ssize_t w = ::write(STDERR_FILENO, text + done, n - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

[[noreturn]] void OnTerminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      Put("quorvel dev: out of memory in ");
      Put(current_role ? current_role : "the development server");
      Put(": the session ends\n");
      // The app and the reader lead groups of their own: nothing else
      // would end them.
      KillChildGroups();
      std::_Exit(1);
    } catch (...) {
    }
  }
  if (previous_handler) previous_handler();
  std::abort();
}

}  // namespace

void InstallOutOfMemoryHandler() {
  std::terminate_handler old = std::set_terminate(OnTerminate);
  if (old != OnTerminate) previous_handler = old;
}

ThreadRole::ThreadRole(const char* role) : previous_(current_role) { current_role = role; }
ThreadRole::~ThreadRole() { current_role = previous_; }

}  // namespace quorvel::appdev
