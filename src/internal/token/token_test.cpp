/*
 * Drives the token service against the shared fake platform: each test sets a scenario of canned
 * replies, calls the service, then checks the result and, in some tests, the requests the fake
 * recorded. The scenario must be set before the call it is meant to answer.
 */
#include "internal/token/token.h"

#include <gtest/gtest.h>

#include "fakeplatform/fakeplatform.h"

namespace quorvel::token {
namespace {

using fakeplatform::Json;

fakeplatform::FakePlatform& Fake() { return fakeplatform::Shared(); }

Service NewTestService() {
  return NewService(gqlclient::Client(Fake().GraphQLURL(), http::DefaultClient()));
}

// EXPECT_TRUE is used because the ASSERT macros return without a value and do not compile in a
// function that returns one.
base::Expected<CreateTokenOutput> CreateWith(const Json& reply) {
  EXPECT_TRUE(Fake().SetScenario({{"graphql", {{"personalAccessTokenCreate", reply}}}}));
  return NewTestService().Create({"ci", "for the pipeline"});
}

TEST(Create, ReturnsTheCreatedToken) {
  auto out =
      CreateWith({{"data",
                   {{"__typename", "PersonalAccessTokenCreated"},
                    {"entry", {{"id", "t1"}, {"name", "ci"}, {"description", "for the pipeline"}}},
                    {"token", "secret-token"}}}});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->Name, "ci");
  EXPECT_EQ(out->Description, "for the pipeline");
  EXPECT_EQ(out->Token, "secret-token");
  Json sent = Fake().GraphQLRequests();
  ASSERT_EQ(sent.size(), 1u);
  // The mutation must have raised no validation entry, and the variables must carry the names it
  // declares: "desc", not "description".
  EXPECT_FALSE(sent[0].contains("validationErrors"));
  EXPECT_EQ(sent[0]["variables"],
            fakeplatform::ParseJson(R"({"name":"ci","desc":"for the pipeline"})"));
}

TEST(Create, RefusalsByTypename) {
  auto invalid = CreateWith({{"data",
                              {{"__typename", "PersonalAccessTokenInvalidName"},
                               {"name", "x"},
                               {"reason", "too long"}}}});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "personal access token name invalid: too long");
  // The text and the identity are checked apart: the detail changes the text, yet the sentinel
  // must still be found inside the wrapped error.
  EXPECT_TRUE(base::Is(invalid.error(), ErrPersonalAccessTokenNameInvalid));

  auto exists =
      CreateWith({{"data", {{"__typename", "PersonalAccessTokenAlreadyExists"}, {"name", "ci"}}}});
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().text(), "personal access token already exists: ci");
  EXPECT_TRUE(base::Is(exists.error(), ErrPersonalAccessTokenAlreadyExists));

  // Null data has no __typename, so Create falls through its branches to the general error.
  auto untyped = CreateWith({{"data", nullptr}});
  ASSERT_FALSE(untyped);
  EXPECT_EQ(untyped.error().text(), "unexpected response from server");
}

TEST(Create, ACreatedReplyWithoutATokenFails) {
  // A null, a number and an empty string must all read as an empty token. The body is put together
  // as raw JSON so that each value goes in exactly as written.
  for (const char* token : {"null", "5", "\"\""}) {
    std::string body = std::string(R"({"data":{"personalAccessTokenCreate":{)") +
                       R"("__typename":"PersonalAccessTokenCreated","entry":{"name":"ci"},)" +
                       R"("token":)" + token + "}}}";
    auto out = CreateWith({{"http", {{"body", body}}}});
    ASSERT_FALSE(out) << token;
    EXPECT_EQ(out.error().text(), "unexpected response from server: no token");
  }
}

TEST(ConvertErrors, AccessDeniedAnywhereInTheTextButInLowerCaseOnly) {
  auto denied = CreateWith({{"error", "user: access denied for this"}});
  ASSERT_FALSE(denied);
  // same_as is stricter than base::Is as used above: the surrounding text "user: ... for this"
  // must be gone and the sentinel returned in its place.
  EXPECT_TRUE(denied.error().same_as(ErrAccessDenied));

  // Capital letters do not match, so the client's own error comes back unchanged, with its
  // "Message: " prefix.
  ASSERT_TRUE(Fake().SetScenario(
      {{"graphql", {{"personalAccessTokenRevoke", {{"error", "Access Denied"}}}}}}));
  auto other = NewTestService().Revoke("t1");
  ASSERT_FALSE(other);
  EXPECT_FALSE(other.error().same_as(ErrAccessDenied));
  EXPECT_TRUE(other.error().text().starts_with("Message: Access Denied, "));

  ASSERT_TRUE(Fake().SetScenario(
      {{"graphql", {{"personalAccessTokenRevoke", {{"error", "access denied"}}}}}}));
  EXPECT_TRUE(NewTestService().Revoke("t1").error().same_as(ErrAccessDenied));
}

TEST(Revoke, ReturnsTheRevokedTokenOrEmptyTexts) {
  // The array answers successive calls in order: the first Revoke gets the token's data, the
  // second gets null.
  ASSERT_TRUE(Fake().SetScenario(
      {{"graphql",
        {{"personalAccessTokenRevoke",
          Json::array({{{"data", {{"id", "t1"}, {"name", "ci"}, {"description", "d"}}}},
                       {{"data", nullptr}}})}}}}));
  auto revoked = NewTestService().Revoke("t1");
  ASSERT_TRUE(revoked) << revoked.error().text();
  EXPECT_EQ(revoked->Name, "ci");
  EXPECT_EQ(revoked->Description, "d");
  auto empty = NewTestService().Revoke("t2");
  // Revoking with a null reply counts as success, unlike Create, which needs a known type.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Name, "");
  Json sent = Fake().GraphQLRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].contains("validationErrors"));
  EXPECT_EQ(sent[0]["variables"], fakeplatform::ParseJson(R"({"id":"t1"})"));
}

}  // namespace
}  // namespace quorvel::token
