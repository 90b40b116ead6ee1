/*
 * Runs parseArguments over a table of argument lists and checks the folders it keeps as typed and
 * the app path it works out, then tries lists that have to be refused.
 */
#include "cmd/legacy/push/push.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "internal/output/output.h"

namespace quorvel::cmd::legacy::push {
namespace {

TEST(ParseArguments, FoldersAndTheAppPath) {
  // Refused lists print an error, which goes to this file; the output is detached before the file
  // is closed.
  std::FILE* sink = std::tmpfile();
  output::SetOutput(sink);
  struct Case {
    cli::Args args;
    const char* app;
    const char* project;
    const char* app_path;
  } cases[] = {
      {{}, ".", ".", ""},
      {{"a"}, "a", "a", ""},
      {{"a", "a"}, "a", "a", "."},
      {{"a", "a/b/c"}, "a/b/c", "a", "b/c"},
      {{"/p", "/p/./x/../y"}, "/p/./x/../y", "/p", "y"},
      {{"a", "b", "c"}, ".", ".", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parseArguments(c.args);
    ASSERT_TRUE(parsed) << c.args.size();
    EXPECT_EQ(parsed->AppDir, c.app);
    EXPECT_EQ(parsed->ProjectDir, c.project);
    EXPECT_EQ(parsed->AppPath, c.app_path);
  }
  // An app folder above or beside the project is refused: "/" seen from "/p" is "..".
  for (const cli::Args& outside : {cli::Args{"a", "b"}, cli::Args{"a/b", "a"}, cli::Args{"/p", "/"},
                                   cli::Args{"a", "a/..hidden"}}) {
    auto parsed = parseArguments(outside);
    ASSERT_FALSE(parsed) << outside[1];
    EXPECT_TRUE(parsed.error().same_as(ErrAppPathNotSubPathOfProjectPath));
  }
  output::SetOutput(nullptr);
  std::fclose(sink);
}

}  // namespace
}  // namespace quorvel::cmd::legacy::push
