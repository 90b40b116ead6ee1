#include "graphql/context.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "graphql/operation.h"

namespace gqlserver {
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

std::exception_ptr Caught(const std::string& text) {
  try {
    Fatal(text);
  } catch (...) {
    return std::current_exception();
  }
  return {};
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A request of many failing fields writes each failure's text once, and
// stacks and all within the operation's share, however many fields fail.
TEST(ContextTest, RecoverReportsEachTextOnceWithinTheOperationsShare) {
  std::vector<std::string> reports;
  std::mutex mu;
  RecoverFunc recover = RecoverTo([&](std::string r) {
    std::lock_guard lock(mu);
    reports.push_back(std::move(r));
  });
  OperationContext op;
  ResponseContext errors;
  Context ctx = Context::Of({}, &op, &errors);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(recover(ctx, Caught("not implemented: Tool - tool")).text(),
                  "internal system error");
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("not implemented: Tool - tool\n\n", 0), 0u) << reports[0];
  EXPECT_GT(Count(reports[0], "\n"), 4u) << "no stack";

  // Distinct texts each once, until the operation's share is spent: then one
  // line says so, and nothing more comes.
  const RecoverLimits limits;
  for (int i = 0; i < 1000; ++i) recover(ctx, Caught("failure " + std::to_string(i)));
  std::string all;
  for (const auto& r : reports) all += r;
  EXPECT_LE(all.size(), limits.max_report + 100);
  EXPECT_EQ(Count(all, "further failures of this operation are not reported\n"), 1u);
  EXPECT_EQ(all.substr(all.size() - 52), "further failures of this operation are not reported\n");
  EXPECT_EQ(Count(all, "failure 7\n\n"), 1u);
  size_t stack_bytes = 0;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[0x") != std::string::npos) stack_bytes += line.size() + 1;
  }
  EXPECT_GT(stack_bytes, 0u);
  EXPECT_LE(stack_bytes, limits.max_stack);
  EXPECT_GT(Count(all, " more frames\n"), 0u);

  // A failure outside every operation is reported alone, and a long text is
  // cut at a character's start.
  reports.clear();
  std::string long_text = std::string(1023, 'x') + "\u00e9" + std::string(5000, 'y');
  recover(Context{}, Caught(long_text));
  recover(Context{}, Caught(long_text));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].rfind(std::string(1023, 'x') + "... (5002 more bytes)\n\n", 0), 0u)
      << reports[0].substr(0, 1100);
}

}  // namespace
}  // namespace gqlserver
