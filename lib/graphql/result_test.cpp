/*
 * Tests that field sets write in field order under concurrent resolving, that non-finite floats
 * become null plus an error, and that context paths and the default recovery behave as expected.
 * Errors are read back with Take after the work is done, so both the JSON text and the recorded
 * errors are compared.
 */
#include "graphql/result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "graphql/context.h"

namespace graphql {
namespace {

TEST(ResultTest, FieldSetWritesSlotsInFieldOrderWhateverFinishesFirst) {
  WorkerPool pool(4);
  ResponseContext errors;
  Context root = Context::Of({}, nullptr, &errors);
  FieldSet set({"slow", "fast", "plain"});
  // The last number in a node is its order among its siblings: slow is 0 and fast is 1, which is
  // what sorts the errors below.
  PathNode slow{nullptr, "slow", -1, 0}, fast{nullptr, "fast", -1, 1};
  set.Concurrently(0, [&] {
    // The delay makes the first field finish last, so output or errors in finishing order would
    // fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    root.With(&slow).Error("late");
    return StringResult("s");
  });
  set.Concurrently(1, [&] {
    root.With(&fast).Error("early");
    return Null();
  });
  set.Set(2, ListResult({IntResult(1), BoolResult(false), FloatResult(2.5e6, {}), Null()}));
  set.Dispatch(pool);
  EXPECT_TRUE(IsNull(set.value(1)));
  std::string out;
  WriteContext w{out, errors};
  set.Write(w);
  EXPECT_EQ(out, R"({"slow":"s","fast":null,"plain":[1,false,2.5e+06,null]})");
  auto errs = errors.Take();
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].message, "late");  // field order, not finishing order
  EXPECT_EQ(*errs[0].path, (Path{PathElement::Key("slow")}));
  EXPECT_EQ(errs[1].message, "early");
}

TEST(ResultTest, NonFiniteFloatWritesNullAndRecordsItsPath) {
  ResponseContext errors;
  auto set = std::make_shared<FieldSet>(std::vector<std::string>{"a", "b"});
  set->Set(0, FloatResult(std::nan(""),
                          {PathElement::Key("x"), PathElement::Index(3), PathElement::Key("a")}));
  set->Set(1, StringResult("t\"\x01"));
  EXPECT_EQ(WriteResult(set, errors), R"({"a":null,"b":"t\"\u0001"})");
  auto errs = errors.Take();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].message, "cannot marshal infinite no NaN float values");
  EXPECT_EQ(*errs[0].path,
            (Path{PathElement::Key("x"), PathElement::Index(3), PathElement::Key("a")}));
}

TEST(ContextTest, PathsAndDefaultRecover) {
  ResponseContext errors;
  Context root = Context::Of({}, nullptr, &errors);
  PathNode a{nullptr, "a", -1, 2}, i{&a, {}, 5, 5}, arg{&i, "arg"};
  Context at = root.With(&arg);
  EXPECT_EQ(at.CurrentPath(),
            (Path{PathElement::Key("a"), PathElement::Index(5), PathElement::Key("arg")}));
  // One number per node from the root down: a gives 2, i gives 5, and arg, which sets none, gives
  // 0.
  EXPECT_EQ(arg.order(), (std::vector<int64_t>{2, 5, 0}));
  EXPECT_FALSE(at.HasError());
  testing::internal::CaptureStderr();
  at.Recover(std::make_exception_ptr(std::runtime_error("boom")));
  std::string err = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can only match at the start, so this is a prefix test; the
  // text after the blank line is left open.
  EXPECT_EQ(err.rfind("boom\n\n", 0), 0u) << err;
  EXPECT_TRUE(at.HasError());
  auto errs = errors.Take();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].message, "internal system error");
}

}  // namespace
}  // namespace graphql
