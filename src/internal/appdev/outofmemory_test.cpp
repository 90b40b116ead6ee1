/*
 * Lets std::bad_alloc escape a thread, with and without a role named, and checks in a death test's
 * child process the exit status and the whole line on standard error.
 */
#include "internal/appdev/outofmemory.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <thread>

namespace quorvel::appdev {
namespace {

void RunOutOfMemory(const char* role) {
  InstallOutOfMemoryHandler();
  std::thread([role] {
    // Stays empty for a null role, which leaves the thread unnamed.
    std::optional<ThreadRole> named;
    if (role) named.emplace(role);
    throw std::bad_alloc();
  }).join();
}

TEST(OutOfMemoryDeathTest, EndsWithStatusOneAndNamesTheThread) {
  EXPECT_EXIT(RunOutOfMemory("the worker that reads the app definition"),
              ::testing::ExitedWithCode(1),
              "^quorvel dev: out of memory in the worker that reads the app definition: the "
              "session ends\n$");
  EXPECT_EXIT(RunOutOfMemory(nullptr), ::testing::ExitedWithCode(1),
              "^quorvel dev: out of memory in the development server: the session ends\n$");
}

}  // namespace
}  // namespace quorvel::appdev
