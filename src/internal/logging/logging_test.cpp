/*
 * Covers Level from both entrances: texts passed through Set, which checks them, and texts given
 * to the constructor, which does not.
 */
#include "internal/logging/logging.h"

#include <gtest/gtest.h>

namespace quorvel::logging {
namespace {

TEST(Level, SetAcceptsTheFourLevelsInAnyCase) {
  struct Case {
    const char* in;
    const char* stored;
    int logger_level;
  };
  for (const Case& c : {Case{"debug", "debug", -4}, Case{"INFO", "info", 0},
                        Case{"Warning", "warning", 4}, Case{"error", "error", 8}}) {
    Level level;
    ASSERT_TRUE(level.Set(c.in)) << c.in;
    EXPECT_EQ(level.String(), c.stored);
    EXPECT_EQ(level.ToLoggerLevel(), c.logger_level);
  }
}

TEST(Level, SetRejectsOtherTextsAndKeepsTheValue) {
  // The near misses matter: "warn" shows that abbreviations are refused, and " error" that
  // surrounding space is not trimmed.
  for (const char* bad : {"verbose", "warn", "", " error"}) {
    Level level("info");
    auto r = level.Set(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(base::Is(r.error(), ErrInvalidLogLevel));
    EXPECT_EQ(level.String(), "info");
  }
  EXPECT_EQ(Level().String(), "error");
  EXPECT_EQ(Level().Type(), "Log level");
}

TEST(LevelDeathTest, UnknownStoredLevelIsFatal) {
  // The exit happens in a child process, so the test run survives it; the pattern is matched
  // against stderr.
  EXPECT_EXIT(Level("loud").ToLoggerLevel(), ::testing::ExitedWithCode(1),
              "unexpected log level \"loud\"");
}

}  // namespace
}  // namespace quorvel::logging
