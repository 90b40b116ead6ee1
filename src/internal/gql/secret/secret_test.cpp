/*
 * Checks the encoding and the JSON form on small maps, with no platform involved.
 */
#include "internal/gql/secret/secret.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvel::gql::secret {
namespace {

TEST(AppSecretsFromMap, EncodesEachValueInPaddedBase64) {
  // The values have 0, 1, 2 and 5 bytes, which covers both padding lengths, and the last holds a
  // newline and a byte outside ASCII.
  auto list = AppSecretsFromMap({{"A", ""}, {"B", "x"}, {"C", "xy"}, {"D", "a=b\n\xff"}});
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Name, "A");
  EXPECT_EQ(list[0].Base64Value, "");
  EXPECT_EQ(list[1].Base64Value, "eA==");
  EXPECT_EQ(list[2].Base64Value, "eHk=");
  EXPECT_EQ(list[3].Base64Value, "YT1iCv8=");
  EXPECT_EQ(ToJSON(list)[1].dump(), R"({"name":"B","base64Value":"eA=="})");
}

TEST(AppSecretsFromMap, AnEmptyMapIsAnEmptyList) {
  EXPECT_EQ(ToJSON(AppSecretsFromMap({})).dump(), "[]");
}

}  // namespace
}  // namespace quorvel::gql::secret
