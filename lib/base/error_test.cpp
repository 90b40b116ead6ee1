#include "base/error.h"

#include <gtest/gtest.h>

#include <memory>

namespace base {
namespace {

const Error kErrBroken = Error::New("broken");

Expected<std::unique_ptr<int>> Make(bool ok, int* calls) {
  ++*calls;
  if (!ok) return Fail(kErrBroken);
  return std::make_unique<int>(41);
}

Expected<int> Declared(bool ok, int* calls) {
  BASE_ASSIGN_OR_RETURN(auto p, Make(ok, calls));
  return *p + 1;
}

Expected<int> Assigned(bool ok, int* calls) {
  std::unique_ptr<int> p;
  BASE_ASSIGN_OR_RETURN(p, Make(ok, calls));
  BASE_ASSIGN_OR_RETURN(p, Make(true, calls));  // a second use in the same scope
  return *p;
}

TEST(ErrorTest, AssignOrReturn) {
  int calls = 0;
  // The value is moved out (a move-only type), the expression evaluated once.
  EXPECT_EQ(Declared(true, &calls), 42);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Assigned(true, &calls), 41);
  EXPECT_EQ(calls, 3);
  // The error is the one given, by identity, and nothing after it runs.
  calls = 0;
  auto failed = Assigned(false, &calls);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().same_as(kErrBroken));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(Is(Declared(false, &calls).error(), kErrBroken));
}

}  // namespace
}  // namespace base
