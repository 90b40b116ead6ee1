#include <gtest/gtest.h>

#include "internal/archive/archive.h"

namespace quorvel::archive {
namespace {

struct MatchCase {
  const char* pattern;
  const char* path;
  bool match;
};

TEST(ExcludeTest, Match) {
  const MatchCase cases[] = {
      // Base name, and the folder rule for folders above the path.
      {"venv", "venv", true},
      {"venv", "a/venv", true},
      {"venv", "venv/lib/x.py", true},
      {"venv", "a/venv/x.py", false},
      {"*venv", ".venv/bin/python", true},
      {"venv*", "venv3", true},
      {"*.pyc", "c.pyc", true},
      {"*.pyc", "a/b/c.pyc", true},
      {"docs/*.md", "docs/x.md", true},
      {"docs/*.md", "a/docs/x.md", false},
      {"docs/*.md", "docs/a/x.md", false},
      // Trailing "/" and blanks.
      {"build/", "build", true},
      {"build/", "src/build", true},
      {"foo ", "foo", true},
      {"foo  ", "foo ", true},
      {"foo  ", "foo", false},
      {"foo /", "foo ", true},
      {"foo /", "foo", false},
      // Negation acts on its own pattern; the folder rule ignores it.
      {"!*.py", "a.py", false},
      {"!*.py", "a.txt", true},
      {"!*.py", "src", true},
      {"!*.py", "src/a.py", false},  // stays although "src" is excluded
      {"!docs", "docs/x", true},
      {"!docs", "docs", false},
      {"!docs", "a/docs", false},
      {"!docs", "a/b", true},
      {"!", "anything", true},
      {"!", "a/b", true},
      {"", "anything", false},
      // "**" is plain text.
      {"**", "a/b/c", true},
      {"**/*.pyc", "a/b.pyc", false},
      {"**/*.pyc", "a/*.pyc", true},
      {"**/x", "a/x", true},
      {"**/x", "a/b/x", true},
      {"**/x", "x", false},
      {"logs/**", "logs/a", true},
      {"logs/**", "logs/a/b", true},
      {"logs/**", "logs", false},
      {"src/**/test.py", "src/test.py", true},
      {"src/**/test.py", "src/a/b/test.py", true},
      {"src/**/test.py", "src/a/mytest.py", true},
      {"src/**/test.py", "lib/src/test.py", false},
      {"a/**/m/**/z", "a/x/m/y/z", true},
      {"a/**/m/**/z", "a/x/y/z", false},
      {"!**", "a", false},
      // Malformed patterns match nothing, negated or not.
      {"[", "[", false},
      {"![", "x", false},
      {"a/[", "a/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match(c.pattern, c.path), c.match)
        << "'" << c.pattern << "' against '" << c.path << "'";
  }
}

TEST(ExcludeTest, ShouldExcludeAnyPattern) {
  const std::vector<std::string> defaults = {"*venv", "venv*", ".git", ".env"};
  EXPECT_TRUE(shouldExclude(defaults, ".git/config"));
  EXPECT_TRUE(shouldExclude(defaults, ".env"));
  EXPECT_TRUE(shouldExclude(defaults, "venv/lib/site.py"));
  EXPECT_FALSE(shouldExclude(defaults, "app.py"));
  EXPECT_FALSE(shouldExclude(defaults, "src/.envrc"));
  // A negated pattern never takes back what another one excluded.
  EXPECT_TRUE(shouldExclude({"*.log", "!keep.log"}, "keep.log"));
  EXPECT_FALSE(shouldExclude({}, "a"));
}

}  // namespace
}  // namespace quorvel::archive
