/*
 * Lays out a small tree in a temporary folder, makes that folder the working directory and
 * compares Expand's whole result, order included, for a table of relative patterns. An absolute
 * pattern and a malformed one follow, and the earlier working directory is restored last.
 */
#include "fsutil/expand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fsutil/glob.h"
#include "testutil/testutil.h"

namespace fsutil {
namespace {

using Paths = std::vector<std::string>;

TEST(Expand, MatchesFolderByFolderInNameOrder) {
  testutil::TempDir dir;
  mkdir((dir / "app").c_str(), 0755);
  mkdir((dir / "apx").c_str(), 0755);
  for (auto f : {"app/b.py", "app/a.py", "app/c.txt", "apx/z.py", "apple.py", ".hidden"}) {
    testutil::WriteFile(dir / f, "");
  }
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // Expand resolves relative patterns against the process's working directory, so the process
  // itself has to move.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  struct Case {
    std::string pattern;
    Paths want;
  } cases[] = {
      {"ap*", {"app", "apple.py", "apx"}},
      {"app/*", {"app/a.py", "app/b.py", "app/c.txt"}},
      {"./app/*.py", {"app/a.py", "app/b.py"}},
      {"ap?/*.py", {"app/a.py", "app/b.py", "apx/z.py"}},
      {"*hid*", {".hidden"}},
      {"apple.py", {"apple.py"}},  // no pattern characters: the path itself
      {"missing", {}},
      {"nothere/*", {}},
  };
  for (const Case& c : cases) {
    auto got = Expand(c.pattern);
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern;
  }
  auto abs = Expand(dir.path() + "/app/a*");
  ASSERT_TRUE(abs);
  // The folder part of an absolute pattern stays in the result, unlike the leading "./" in the
  // table.
  EXPECT_EQ(*abs, Paths{dir.path() + "/app/a.py"});
  auto bad = Expand("app/[*");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::Is(bad.error(), ErrBadPattern));
  ASSERT_EQ(chdir(old), 0);
}

}  // namespace
}  // namespace fsutil
