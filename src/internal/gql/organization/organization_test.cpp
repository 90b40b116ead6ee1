/*
 * Drives Create through the fake platform with one canned reply per call, and checks the decoded
 * record, the request sent and how each kind of failure comes out. The display block and the
 * decoder are tested directly, without a client.
 */
#include "internal/gql/organization/organization.h"

#include <gtest/gtest.h>

#include "fakeplatform/fakeplatform.h"

namespace quorvel::gql::organization {
namespace {

using fakeplatform::Json;

fakeplatform::FakePlatform& Fake() { return fakeplatform::Shared(); }

// Sets the reply for organizationCreate and then creates "Acme Inc" through a new client. EXPECT
// is used because ASSERT cannot stand in a function that returns a value.
base::Expected<Organization> CreateWith(const Json& reply) {
  EXPECT_TRUE(Fake().SetScenario({{"graphql", {{"organizationCreate", reply}}}}));
  gqlclient::QueryClient client(Fake().GraphQLURL(), http::DefaultClient());
  return Create("Acme Inc", client);
}

TEST(Create, ReturnsTheCreatedOrganization) {
  auto org = CreateWith({{"data",
                          {{"__typename", "Organization"},
                           {"id", "o1"},
                           {"name", "Acme Inc"},
                           {"slug", "acme-inc"}}}});
  ASSERT_TRUE(org) << org.error().text();
  EXPECT_EQ(org->ID, "o1");
  EXPECT_EQ(org->Name, "Acme Inc");
  EXPECT_EQ(org->Slug, "acme-inc");
  Json sent = Fake().GraphQLRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].contains("validationErrors"));
  EXPECT_EQ(sent[0]["variables"], fakeplatform::ParseJson(R"({"name":"Acme Inc"})"));
  EXPECT_TRUE(sent[0]["query"].get<std::string>().starts_with(
      "mutation OrganizationCreate($name: String!)"));
}

TEST(Create, Failures) {
  const std::string invalid = "organization name contains invalid characters";
  auto refused = CreateWith({{"error", invalid}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().same_as(ErrOrganizationNameInvalidCharacter));

  // Two messages arrive joined by a newline, each with its own prefix, so the whole text no longer
  // equals the shared error's.
  auto two = CreateWith({{"errors", {invalid, "and another"}}});
  ASSERT_FALSE(two);
  EXPECT_FALSE(two.error().same_as(ErrOrganizationNameInvalidCharacter));
  EXPECT_EQ(two.error().text(),
            "graphql: server failure: " + invalid + "\ngraphql: server failure: and another");

  // The same message inside the body of a status 500 reply must not pass for the name refusal.
  auto http_failure = CreateWith(
      {{"http", {{"status", 500}, {"body", Json{{"errors", {{{"message", invalid}}}}}.dump()}}}});
  ASSERT_FALSE(http_failure);
  EXPECT_FALSE(http_failure.error().same_as(ErrOrganizationNameInvalidCharacter));

  // The request itself succeeds here; the failure comes from the type name alone.
  auto taken =
      CreateWith({{"data", {{"__typename", "OrganizationNameTaken"}, {"name", "Acme Inc"}}}});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "OrganizationNameTaken");

  // A null payload leaves the type name empty, which is still a failure, though one without text.
  auto missing = CreateWith({{"data", nullptr}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "");
}

TEST(Organization, DisplayBlockEndsWithThePageAddress) {
  Organization org{"Organization", "o1", "Acme", "acme-1"};
  EXPECT_EQ(org.String(),
            "\nOrganization:\n  name     Acme\n  url      "
            "https://quorvel.com/app/organization/acme-1\n\t");
}

TEST(DecodeOrganization, MatchesKeysWithoutRegardToCase) {
  // __typename keeps its exact spelling here because the decoder does not fold that key.
  auto org = DecodeOrganization(
      fakeplatform::ParseJson(R"({"ID":"1","Name":"n","SLUG":"s","__typename":"T"})"));
  EXPECT_EQ(org.ID, "1");
  EXPECT_EQ(org.Name, "n");
  EXPECT_EQ(org.Slug, "s");
  EXPECT_EQ(org.Typename, "T");
}

}  // namespace
}  // namespace quorvel::gql::organization
