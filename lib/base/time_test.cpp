/*
 * Checks that RFC 3339 text becomes an instant plus its offset and is written back in that offset,
 * and that malformed or impossible dates are refused.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Time, ParsesAndWritesRFC3339) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: invalid
  } cases[] = {
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
      {"2024-01-01T00:30:00.999999999-05:30", "2024-01-01T00:30:00-05:30"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-01-01 00:00:00Z", nullptr},
      {"2024-01-01T00:00:00", nullptr},
      {"2024-01-01T00:00:00.Z", nullptr},
      // Years far from 1970 keep their value.
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"9999-12-31t23:59:59+14:00", "9999-12-31T23:59:59+14:00"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(t) << c.in;
    } else {
      // ASSERT rather than EXPECT, because the next check dereferences t.
      ASSERT_TRUE(t) << c.in;
      EXPECT_EQ(t->RFC3339(), c.out);
    }
  }
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z").value().IsZero());
}

TEST(Time, AnInstantAndItsOffsetAreKeptApart) {
  auto a = ParseRFC3339("2024-05-06T07:08:09.5+02:00");
  // 07:08:09 at +02:00 is 05:08:09 in UTC, so UnixSeconds agree and Before is decided by Nanos:
  // 500000000 against 600000000.
  auto b = ParseRFC3339("2024-05-06T05:08:09.6Z");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->UnixSeconds, b->UnixSeconds);
  EXPECT_EQ(a->OffsetSeconds, 7200);
  EXPECT_TRUE(a->Before(*b));
  EXPECT_FALSE(b->Before(*a));
  EXPECT_EQ(a->RFC3339(/*fraction=*/true), "2024-05-06T07:08:09.5+02:00");
}

}  // namespace
}  // namespace base
