#include "base/outofmemory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace base {
namespace {

void Report() { WriteStderr("out of memory: the test ends\n"); }

// A real allocation that cannot be met; AddressSanitizer ends the process
// at such a request itself, so there the failure is thrown as new would.
void AllocateTooMuch() {
#if defined(__SANITIZE_ADDRESS__)
  throw std::bad_alloc();
#else
  std::vector<char> huge(static_cast<size_t>(1) << 62);
  huge[0] = 1;
#endif
}

TEST(OutOfMemoryDeathTest, EndsWithStatusOneAndTheReportFromAnyThread) {
  // The test framework catches what escapes the statement: a noexcept frame
  // lets the failure end the process, as an uncaught one does.
  EXPECT_EXIT(
      {
        SetOutOfMemoryReport(Report);
        []() noexcept { AllocateTooMuch(); }();
      },
      ::testing::ExitedWithCode(1), "^out of memory: the test ends\n$");
  EXPECT_EXIT(
      {
        SetOutOfMemoryReport(Report);
        std::thread(AllocateTooMuch).join();
      },
      ::testing::ExitedWithCode(1), "^out of memory: the test ends\n$");
}

TEST(OutOfMemoryDeathTest, OtherExceptionsEndAsBefore) {
  EXPECT_DEATH(
      {
        SetOutOfMemoryReport(Report);
        std::thread([] { throw std::runtime_error("not memory"); }).join();
      },
      "");
}

}  // namespace
}  // namespace base
