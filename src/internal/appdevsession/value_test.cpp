/*
 * Checks PlainText, and FormatFloat through it, against a table of JSON texts and the exact text
 * each must give.
 */
#include "internal/appdevsession/value.h"

#include <gtest/gtest.h>

namespace quorvel::appdevsession {
namespace {

TEST(ValueTest, PlainText) {
  // The pairs 100000 and 1000000, and 0.0001 and 0.00001, sit on both sides of the switch to
  // exponent form.
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"null", "<nil>"},
      {"5", "5"},
      {"5.0", "5"},
      {"-0.5", "-0.5"},
      {"100000", "100000"},
      {"1000000", "1e+06"},
      {"123456789", "1.23456789e+08"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1.5e300", "1.5e+300"},
      {"0.1", "0.1"},
      {"true", "true"},
      {R"("a %s text")", "a %s text"},
      {R"([1, "x", null])", "[1 x <nil>]"},
      {R"({"b": 2, "a": [true]})", "map[a:[true] b:2]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlainText(nlohmann::ordered_json::parse(c.json)), c.want) << c.json;
  }
}

}  // namespace
}  // namespace quorvel::appdevsession
