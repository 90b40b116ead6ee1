/*
 * Calls the returned check directly with zero, one and two arguments, watching the target string
 * and the output.
 */
#include "cmd/args/args.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::cmd::args {
namespace {

TEST(OptionalAppDirTest, AtMostOneFolder) {
  cli::Command cmd;
  cmd.use = "deploy [app-directory]";
  cmd.short_help = "Deploy an app";
  std::string dir = ".";
  auto check = OptionalAppDir(dir);

  EXPECT_TRUE(check(cmd, {}));
  EXPECT_EQ(dir, ".");
  EXPECT_TRUE(check(cmd, {"app"}));
  EXPECT_EQ(dir, "app");

  testutil::CapturedFile out;
  // Help and error take separate routes, so both are pointed at one file to compare their order.
  cmd.SetOut(out.get());
  output::SetOutput(out.get());
  auto two = check(cmd, {"a", "b"});
  // Reset before the assertions, since a failed ASSERT leaves the test and closes the file.
  output::SetOutput(nullptr);
  ASSERT_FALSE(two);
  EXPECT_TRUE(two.error().same_as(ErrOptionalAppDirArgCount));
  EXPECT_EQ(two.error().text(), "there must be at most 1 argument for optional app directory");
  EXPECT_EQ(dir, "app");
  EXPECT_EQ(out.Text(), cmd.HelpString() +
                            "\x1b[31m✕\x1b[0m \x1b[31maccepts only an optional [app directory] as "
                            "a positional argument, you provided 2 arguments.\x1b[0m\n"
                            "\x1b[33m\x1b[0m");
}

}  // namespace
}  // namespace quorvel::cmd::args
