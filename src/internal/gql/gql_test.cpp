/*
 * Checks where endpoints and tokens come from and that each kind of client really sends the token.
 * Environment guards set the inputs, the fake platform records the requests, and the tests read
 * the authorization header back from that record. The token tests also store entries in the
 * keyring, and the shared client's test depends on being its first user in the process.
 */
#include "internal/gql/gql.h"

#include <gtest/gtest.h>

#include "fakeplatform/fakeplatform.h"
#include "gqlclient/gqlclient.h"
#include "gqlclient/subscription.h"
#include "internal/auth/auth.h"
#include "internal/keyring/keyring.h"

namespace quorvel::gql {
namespace {

using fakeplatform::EnvGuard;
using fakeplatform::Json;

fakeplatform::FakePlatform& Fake() { return fakeplatform::Shared(); }

std::string Header(const Json& request, const char* name) {
  const Json& headers = request["headers"];
  return headers.contains(name) ? headers[name].get<std::string>() : "<none>";
}

// Null stands for an unset variable and must act like an empty one. The last two rows set one
// variable at a time, to show that the other endpoint keeps its built-in value.
TEST(Endpoints, EachVariableReplacesOnlyItsOwnEndpoint) {
  struct Case {
    const char* http_env;
    const char* ws_env;
    std::string http;
    std::string ws;
  } cases[] = {
      {nullptr, nullptr, QV_TEST_HTTP_URL, QV_TEST_WS_URL},
      {"", "", QV_TEST_HTTP_URL, QV_TEST_WS_URL},
      {"http://h/query", nullptr, "http://h/query", QV_TEST_WS_URL},
      {nullptr, "ws://w/query", QV_TEST_HTTP_URL, "ws://w/query"},
  };
  for (const auto& c : cases) {
    EnvGuard h("QUORVEL_GRAPHQL_HTTP_URL", c.http_env);
    EnvGuard w("QUORVEL_GRAPHQL_WS_URL", c.ws_env);
    EXPECT_EQ(getHTTPURL(), c.http);
    EXPECT_EQ(getWSURL(), c.ws);
  }
}

// The keyring of the test program is a throw-away one of its own.
TEST(TokenSource, EnvironmentThenTheKeyringUserWithBothTokens) {
  // The tokens must be stored under the tenant that getAccessToken itself looks up, so the name is
  // taken from the same authenticator.
  const std::string tenant = auth::QuorvelTenantAuthenticator().tenant();
  struct Case {
    const char* env;
    const char* access;   // stored access token, or nullptr
    const char* refresh;  // stored refresh token, or nullptr
    std::optional<std::string> token;
  } cases[] = {
      {"env-token", "stored", "refresh", "env-token"},
      {"", "stored", "refresh", "stored"},
      {nullptr, "stored", "refresh", "stored"},
      {nullptr, "stored", nullptr, std::nullopt},
      {"", nullptr, nullptr, std::nullopt},
  };
  // Each pass starts by clearing the keyring. Otherwise the refresh token of the third row would
  // still be there in the fourth, which expects no token because only an access token is stored.
  for (const auto& c : cases) {
    (void)keyring::DeleteTokens(tenant);  // fails when nothing is stored
    if (c.access) {
      ASSERT_TRUE(keyring::StoreAccessToken(tenant, c.access));
    }
    if (c.refresh) {
      ASSERT_TRUE(keyring::StoreRefreshToken(tenant, c.refresh));
    }
    EnvGuard t("QUORVEL_ACCESS_TOKEN", c.env);
    EXPECT_EQ(getAccessToken(), c.token) << (c.env ? c.env : "unset");
  }
  (void)keyring::DeleteTokens(tenant);
}

TEST(NewClient, SendsTheTokenReadAtEachCall) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"me", {{"data", {{"fullName", "Ada"}}}}}}}}));
  EnvGuard url("QUORVEL_GRAPHQL_HTTP_URL", Fake().GraphQLURL().c_str());
  // Optionals let each client be built inside the scope of its own token guard and still be used
  // after that guard is gone.
  std::optional<gqlclient::Client> first, second, none;
  {
    EnvGuard t("QUORVEL_ACCESS_TOKEN", "one");
    first.emplace(NewClient());
  }
  {
    EnvGuard t("QUORVEL_ACCESS_TOKEN", "two");
    second.emplace(NewClient());
  }
  {
    EnvGuard t("QUORVEL_ACCESS_TOKEN", nullptr);
    none.emplace(NewClient());
  }
  // The requests go out only now, when none of the three token guards is active, so the headers
  // show what each client kept from its construction.
  for (auto* c : {&*first, &*second, &*none}) {
    Json data;
    ASSERT_TRUE(c->Exec("query { me { fullName } }", data, Json::object()));
    EXPECT_EQ(data["me"]["fullName"], "Ada");
  }
  Json requests = Fake().GraphQLRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Header(requests[0], "authorization"), "Bearer one");
  EXPECT_EQ(Header(requests[1], "authorization"), "Bearer two");
  EXPECT_EQ(Header(requests[2], "authorization"), "<none>");
  EXPECT_EQ(Header(requests[0], "content-type"), "application/json");
  // An empty object passed as variables must arrive as an empty object, not as null.
  EXPECT_EQ(requests[0]["variables"], Json::object());
}

TEST(NewClient, NeitherTheTokenNorTheQueryFollowsARedirect) {
  std::string other = Fake().url();
  // Gives the same server under another host name. A followed redirect would therefore reach the
  // same fake and appear in its record as a second request.
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  // The first reply redirects and the second would answer the query. A client that followed the
  // redirect would succeed, so the expected failure proves that it stopped.
  ASSERT_TRUE(Fake().SetScenario(
      {{"graphql",
        {{"me",
          Json::array({{{"http", {{"status", 307}, {"headers", {{"Location", other + "/query"}}}}}},
                       {{"data", {{"fullName", "Ada"}}}}})}}}}));
  EnvGuard url("QUORVEL_GRAPHQL_HTTP_URL", Fake().GraphQLURL().c_str());
  EnvGuard t("QUORVEL_ACCESS_TOKEN", "tok");
  Json data;
  auto r = NewClient().Exec("query { me { fullName } }", data, Json::object());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("the reply is a redirect (status 307), which is not followed"),
            std::string::npos)
      << r.error().text();
  Json requests = Fake().GraphQLRequests();
  // A single recorded request shows that neither the query nor its token was sent on to the other
  // host name.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Header(requests[0], "authorization"), "Bearer tok");
}

// Has to be the first use of GetClient in this program: the client is built once, so an earlier
// call would already have fixed another token and endpoint.
TEST(GetClient, IsBuiltOnceWithTheTokenOfItsFirstUse) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"me", {{"data", {{"fullName", "Ada"}}}}}}}}));
  EnvGuard url("QUORVEL_GRAPHQL_HTTP_URL", Fake().GraphQLURL().c_str());
  gqlclient::QueryClient* first;
  {
    EnvGuard t("QUORVEL_ACCESS_TOKEN", "first");
    first = &GetClient();
  }
  EnvGuard t("QUORVEL_ACCESS_TOKEN", "second");
  // Asking again under a different token must give the same object, and the request below must
  // still carry "first".
  EXPECT_EQ(&GetClient(), first);
  Json data;
  ASSERT_TRUE(GetClient().Run("{ me { fullName } }", {}, data));
  Json requests = Fake().GraphQLRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Header(requests[0], "authorization"), "Bearer first");
}

TEST(NewSubscriptionClient, OpensTheEndpointWithTheToken) {
  // The scripted stream holds nothing but the completion, so Run can return without waiting for
  // log data.
  Json complete = {{"complete", true}};
  ASSERT_TRUE(Fake().SetScenario(
      {{"subscriptions", {{"appDeployLogs", Json::array({Json::array({complete})})}}}}));
  EnvGuard url("QUORVEL_GRAPHQL_WS_URL", Fake().WsURL().c_str());
  EnvGuard token("QUORVEL_ACCESS_TOKEN", "tok");
  auto client = NewSubscriptionClient();
  // Subscribing comes before Run, which is the call whose result shows that the connection worked.
  auto id = client->Subscribe(
      {{"appDeployLogs(input: {organizationSlug: $o, appSlug: $a})", {{"text"}}}},
      {{"o", "o"}, {"a", "a"}}, [](const Json&, const base::Error&) { return base::Error(); });
  ASSERT_TRUE(id);
  auto ran = client->Run();
  ASSERT_TRUE(ran) << ran.error().text();
  auto all = Fake().Requests();
  ASSERT_TRUE(all);
  ASSERT_EQ((*all)["ws"].size(), 1u);
  // The token is looked for among the headers of the WebSocket handshake, not in a later message.
  EXPECT_EQ((*all)["ws"][0]["headers"]["authorization"], "Bearer tok");
}

TEST(AuthenticatingRoundTripper, ReplacesAnAuthorizationHeader) {
  ASSERT_TRUE(Fake().SetScenario({}));
  AuthenticatingRoundTripper rt(http::DefaultClient(), "tok");
  http::Request request;
  request.url = Fake().url() + "/storage/download/x";
  // Lower case on purpose: the transport must match the name without regard to case, and drop the
  // Basic value instead of sending it beside the Bearer one.
  request.headers.push_back({"authorization", "Basic abc"});
  ASSERT_TRUE(rt.Do(request));
  auto all = Fake().Requests();
  ASSERT_TRUE(all);
  EXPECT_EQ(Header((*all)["http"][0], "authorization"), "Bearer tok");
}

}  // namespace
}  // namespace quorvel::gql
