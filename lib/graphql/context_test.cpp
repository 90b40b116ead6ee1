#include "graphql/context.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace graphql {
namespace {

TEST(ContextTest, ErrorsAtTheCurrentPathInFieldOrder) {
  ResponseContext errors;
  Context root = Context::Of({}, nullptr, &errors);
  PathNode a{nullptr, "a", -1, 2}, i{&a, {}, 5, 5}, arg{&i, "arg"};
  EXPECT_EQ(arg.order(), (std::vector<int64_t>{2, 5, 0}));
  root.With(&arg).Error("bad");
  EXPECT_FALSE(errors.HasErrorAt({PathElement::Key("a"), PathElement::Index(5)}));
  auto errs = errors.Take();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].message, "bad");
  EXPECT_EQ(*errs[0].path,
            (Path{PathElement::Key("a"), PathElement::Index(5), PathElement::Key("arg")}));
}

// The default recovery prints the value and a stack, a fatal error's own
// stack where it has one, and gives "internal system error".
TEST(ContextTest, DefaultRecoverPrintsTheValueAndGivesInternalError) {
  auto fatal = [] {
    try {
      Fatal("boom");
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  }();
  for (std::exception_ptr caught :
       {fatal, std::make_exception_ptr(std::runtime_error("plain")), std::exception_ptr()}) {
    testing::internal::CaptureStderr();
    base::Error err = DefaultRecover(Context{}, caught);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.text(), "internal system error");
    const char* head = caught == fatal                  ? "boom\n\n"
                       : caught == std::exception_ptr() ? "unknown failure\n\n"
                                                        : "plain\n\n";
    EXPECT_EQ(printed.rfind(head, 0), 0u) << printed;
    EXPECT_GT(printed.size(), std::string(head).size()) << "no stack";
  }
}

}  // namespace
}  // namespace graphql
