/*
 * Pins the accepted range of session IDs and the exact error texts for bad syntax and overflow.
 */
#include "internal/graphql/session_id.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace quorvel::graphql {
namespace {

TEST(SessionIDTest, UnsignedDecimalOnly) {
  for (const char* id : {"x", "-1", "+1", " 1", "0x1", ""}) {
    auto n = ParseSessionID(id);
    ASSERT_FALSE(n) << id;
    EXPECT_EQ(n.error().text(),
              "strconv.ParseUint: parsing " + base::Quote(id) + ": invalid syntax");
  }
  // This is 2^64, one past the largest uint64_t, which the next check accepts.
  EXPECT_EQ(ParseSessionID("18446744073709551616").error().text(),
            "strconv.ParseUint: parsing \"18446744073709551616\": value out of range");
  EXPECT_EQ(ParseSessionID("18446744073709551615").value(), UINT64_MAX);
  // Leading zeros do not change the value.
  EXPECT_EQ(ParseSessionID("007").value(), 7u);
}

}  // namespace
}  // namespace quorvel::graphql
