/*
 * Runs Glob over two tables: well-formed patterns, where the answer must be a plain true or false,
 * and malformed ones, where it must be ErrBadPattern.
 */
#include "fsutil/glob.h"

#include <gtest/gtest.h>
namespace fsutil {
namespace {

struct GlobCase {
  const char* pattern;
  const char* name;
  bool match;
};

// Several rows need more than the first fit. For "*x" against "xxx" the last chunk must end the
// name, so the first two places for "x" are passed over. In "a*b?c*x", "b?c" first fits at the
// "bxc" near the end, and the final "x" then decides the result.
TEST(GlobTest, Matches) {
  const GlobCase cases[] = {
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"*", "abc", true},
      {"*", "", true},
      {"*", "a/b", false},  // "*" never crosses "/"
      {"*c", "abc", true},
      {"a*", "a", true},
      {"a*/b", "abc/b", true},
      {"a*/b", "a/c/b", false},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true},
      {"a*b?c*x", "abxbbxdbxebxczzy", false},
      {"ab[c]", "abc", true},
      {"ab[b-d]", "abc", true},
      {"ab[e-g]", "abc", false},
      {"ab[^c]", "abc", false},
      {"ab[^b-d]", "abe", true},
      {"a?b", "a/b", false},  // "?" never matches "/"
      {"a?b", "a☺b", true},   // one character, not one byte
      {"a[^a]b", "a☺b", true},
      {"[a-ζ]*", "α", true},
      {"a\\*b", "a*b", true},
      {"a\\*b", "ab", false},
      {"[\\-]", "-", true},
      {"[x\\-]", "z", false},
      {"[\\]a]", "]", true},
      {"*x", "xxx", true},
      {"a*", "ab/c", false},
  };
  for (const auto& c : cases) {
    auto got = Glob(c.pattern, c.name);
    ASSERT_TRUE(got.has_value()) << c.pattern;
    EXPECT_EQ(*got, c.match) << c.pattern << " against " << c.name;
  }
}

TEST(GlobTest, MalformedPatternsAreErrorsEvenWithoutAMatch) {
  for (const char* pattern :
       {"[", "[]a]", "[^]", "[a-", "[z-a]", "a\\", "[-]", "[x-]", "x[a", "*x\\"}) {
    // The names differ in length and first letter, so the error has to come from checking the
    // pattern and not from how far matching gets.
    for (const char* name : {"a", "x", "zzz"}) {
      auto got = Glob(pattern, name);
      ASSERT_FALSE(got.has_value()) << pattern << " against " << name;
      EXPECT_TRUE(base::Is(got.error(), ErrBadPattern));
    }
  }
}

}  // namespace
}  // namespace fsutil
