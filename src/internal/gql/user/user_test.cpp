/*
 * Queries the user through the fake platform, once with a full reply and once with an error. Each
 * test sets its scenario before the query, and the first also reads back the recorded request.
 */
#include "internal/gql/user/user.h"

#include <gtest/gtest.h>

#include "fakeplatform/fakeplatform.h"

namespace quorvel::gql::user {
namespace {

using fakeplatform::Json;

fakeplatform::FakePlatform& Fake() { return fakeplatform::Shared(); }

TEST(QueryUser, ReadsTheUserAndTheirMembershipsInOrder) {
  // Organization B comes before A, so ordering the memberships by name would fail the checks
  // below.
  ASSERT_TRUE(Fake().SetScenario(
      {{"graphql",
        {{"me",
          {{"data",
            {{"fullName", "Ada Lovelace"},
             {"memberships",
              {{{"role", "OWNER"}, {"organization", {{"id", "1"}, {"name", "B"}, {"slug", "b"}}}},
               {{"role", "MEMBER"},
                {"organization", {{"id", "2"}, {"name", "A"}, {"slug", "a"}}}}}}}}}}}}}));
  gqlclient::QueryClient client(Fake().GraphQLURL(), http::DefaultClient());
  auto user = QueryUser(client);
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(user->FullName, "Ada Lovelace");
  ASSERT_EQ(user->Memberships.size(), 2u);
  EXPECT_EQ(user->Memberships[0].Role, "OWNER");
  EXPECT_EQ(user->Memberships[0].Organization.Slug, "b");
  EXPECT_EQ(user->Memberships[1].Organization.Name, "A");
  Json sent = Fake().GraphQLRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].contains("validationErrors"));
  // The name Me stands only in the query text; the separate operationName must hold no value.
  EXPECT_EQ(sent[0]["operationName"], nullptr);
  EXPECT_TRUE(sent[0]["query"].get<std::string>().starts_with("query Me {"));
}

TEST(QueryUser, ReturnsTheClientError) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"me", {{"error", "not logged in"}}}}}}));
  gqlclient::QueryClient client(Fake().GraphQLURL(), http::DefaultClient());
  auto user = QueryUser(client);
  ASSERT_FALSE(user);
  // QueryUser returns the client's error before it decodes anything, so a failed request cannot
  // look like an empty user.
  EXPECT_EQ(user.error().text(), "graphql: server failure: not logged in");
}

}  // namespace
}  // namespace quorvel::gql::user
