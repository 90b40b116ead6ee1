/*
 * Pins both addresses in full, so a missing or doubled slash between the joined parts fails the
 * test.
 */
#include "internal/links/links.h"

#include <gtest/gtest.h>

namespace quorvel::links {
namespace {

TEST(LinksTest, PageAddresses) {
  EXPECT_EQ(GetOrganizationURL("acme"), "https://quorvel.com/app/organization/acme");
  EXPECT_EQ(GetAppURL("acme", "my-app"),
            "https://quorvel.com/app/organization/acme/private/my-app");
}

}  // namespace
}  // namespace quorvel::links
