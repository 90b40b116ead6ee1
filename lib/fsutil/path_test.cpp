/*
 * Pins the results of the path functions on literal strings: first cleaning, joining and splitting
 * in general, then what a join gives when its second part is absolute or climbs with "..".
 */
#include "fsutil/path.h"

#include <gtest/gtest.h>

namespace fsutil {
namespace {

TEST(PathTest, CleanJoinBaseSplit) {
  const std::pair<const char*, const char*> clean[] = {
      {"", "."},         {"a/./b", "a/b"},        {"a//b/", "a/b"},      {"a/b/../c", "a/c"},
      {"../a/..", ".."}, {"/../a", "/a"},         {"a/../..", ".."},     {"./", "."},
      {"/", "/"},        {"../../x/..", "../.."}, {"a//b/./c", "a/b/c"}, {"a/b/../../..", ".."},
      {"a/../b/", "b"},  {"../../x", "../../x"},
  };
  for (auto [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;
  EXPECT_EQ(JoinPath("t", "/etc/passwd"), "t/etc/passwd");
  EXPECT_EQ(JoinPath(".", "../x"), "../x");
  // A name that merely begins with a dot is not a "." element and has to survive cleaning.
  EXPECT_EQ(JoinPath(".", ".tmp_app_archive.tar"), ".tmp_app_archive.tar");
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(BaseName("a/b"), "b");
  EXPECT_EQ(BaseName("b"), "b");
  EXPECT_EQ(BaseName("a/b/"), "b");
  EXPECT_EQ(SplitPath("/a/b"), (std::vector<std::string_view>{"/", "a", "b"}));
  EXPECT_TRUE(SplitPath(".").empty());
}

// The rules the archive's containment check and the project files rely on.
TEST(PathTest, JoinStaysUnderItsFirstElement) {
  EXPECT_EQ(JoinPath(".", "quorvel.toml"), "quorvel.toml");
  EXPECT_EQ(JoinPath("app/", "src/main.py"), "app/src/main.py");
  EXPECT_EQ(JoinPath("app", ""), "app");
  EXPECT_EQ(JoinPath("", "x/"), "x");
  // An absolute or climbing name joins below the target, or shows that it climbs.
  EXPECT_EQ(JoinPath("/srv/t", "/etc/passwd"), "/srv/t/etc/passwd");
  // In "t/a/../../x" the first ".." cancels a and the second cancels t, so the result no longer
  // begins with the target.
  EXPECT_EQ(JoinPath("t", "a/../../x"), "x");
  EXPECT_EQ(JoinPath("t", "../x"), "x");
  // Nothing lies above the root, so both ".." vanish.
  EXPECT_EQ(JoinPath("/", "../../x"), "/x");
  // The first ".." cancels t; the second finds only a kept ".." before it and is kept too.
  EXPECT_EQ(JoinPath("../t", "../../x"), "../../x");
}

}  // namespace
}  // namespace fsutil
