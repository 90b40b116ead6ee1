// For tests of code that must not block: a pipe whose reader stalls, and a
// bound on how long a call may take.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

namespace testutil {

// A pipe whose reading end the test reads only when it chooses, as a pager
// left at a page.
struct StalledPipe {
  StalledPipe() {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Small, so that a queue's bound rather than the pipe's room is met.
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  }
  ~StalledPipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Everything written until the writing end has nothing more for a while.
  std::string ReadAvailable() {
    std::string text;
    char buf[65536];
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 300) <= 0) return text;
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) return text;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  // Everything written until done() holds (the writer is through) and
  // nothing more comes; a reader that stops before then would hold the
  // writer on a full pipe.
  std::string ReadUntil(const std::function<bool()>& done) {
    std::string text;
    do {
      text += ReadAvailable();
    } while (!done());
    return text + ReadAvailable();
  }
  int fds[2];
};

// Runs f on a thread of its own; false when it has not returned within 10 s
// (it is then left to end the test program).
inline bool ReturnsSoon(std::function<void()> f) {
  auto done = std::async(std::launch::async, std::move(f));
  bool soon = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!soon) std::quick_exit(1);
  return soon;
}

}  // namespace testutil
