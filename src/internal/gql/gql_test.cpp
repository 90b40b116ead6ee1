#include "internal/gql/gql.h"

#include <gtest/gtest.h>

#include "internal/auth/auth.h"
#include "internal/fakeplatform/fakeplatform.h"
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
  for (const auto& c : cases) {
    (void)keyring::DeleteTokens(tenant);  // fails when nothing is stored
    if (c.access) ASSERT_TRUE(keyring::StoreAccessToken(tenant, c.access));
    if (c.refresh) ASSERT_TRUE(keyring::StoreRefreshToken(tenant, c.refresh));
    EnvGuard t("QUORVEL_ACCESS_TOKEN", c.env);
    EXPECT_EQ(getAccessToken(), c.token) << (c.env ? c.env : "unset");
  }
  (void)keyring::DeleteTokens(tenant);
}

TEST(NewClient, SendsTheTokenReadAtEachCall) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"me", {{"data", {{"fullName", "Ada"}}}}}}}}));
  EnvGuard url("QUORVEL_GRAPHQL_HTTP_URL", Fake().GraphQLURL().c_str());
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
  EXPECT_EQ(requests[0]["variables"], Json::object());
}

TEST(NewClient, TheTokenIsNotSentToAnotherHostAfterARedirect) {
  std::string other = Fake().url();
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  ASSERT_TRUE(Fake().SetScenario(
      {{"graphql",
        {{"me",
          Json::array({{{"http", {{"status", 307}, {"headers", {{"Location", other + "/query"}}}}}},
                       {{"data", {{"fullName", "Ada"}}}}})}}}}));
  EnvGuard url("QUORVEL_GRAPHQL_HTTP_URL", Fake().GraphQLURL().c_str());
  EnvGuard t("QUORVEL_ACCESS_TOKEN", "tok");
  Json data;
  ASSERT_TRUE(NewClient().Exec("query { me { fullName } }", data, Json::object()));
  EXPECT_EQ(data["me"]["fullName"], "Ada");
  Json requests = Fake().GraphQLRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Header(requests[0], "authorization"), "Bearer tok");
  EXPECT_TRUE(Header(requests[1], "host").starts_with("localhost:"));
  EXPECT_EQ(Header(requests[1], "authorization"), "<none>");
}

TEST(TypedClient, ErrorForms) {
  struct Case {
    Json reply;
    std::string error;
  } cases[] = {
      {{{"http", {{"status", 500}, {"body", "it \"broke\""}, {"contentType", "text/plain"}}}},
       "Message: 500 Internal Server Error; body: \"it \\\"broke\\\"\", Locations: [], "
       "Extensions: {\"code\":\"request_error\"}, Path: []"},
      {{{"http", {{"status", 200}, {"body", "{nope"}}}}, "json_decode_error"},
      {{{"errors", Json::array({"app not found", {{"message", "second"}, {"path", {"app"}}}})}},
       "Message: app not found, Locations: [], Extensions: {}, Path: []"
       "Message: second, Locations: [], Extensions: {}, Path: [\"app\"]"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"app", c.reply}}}}));
    gqlclient::Client client(Fake().GraphQLURL(), http::DefaultClient());
    Json data;
    auto r = client.Exec("query { app(organizationSlug: \"o\", appSlug: \"a\") { id } }", data, {});
    ASSERT_FALSE(r);
    if (c.error == "json_decode_error") {
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

TEST(TypedClient, FillsDataBeforeReportingFieldErrorsAndReportsTransportFailures) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"app", {{"error", "access denied"}}}}}}));
  gqlclient::Client client(Fake().GraphQLURL(), http::DefaultClient());
  Json data;
  auto r = client.Exec("query { app(organizationSlug: \"o\", appSlug: \"a\") { id } }", data, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Message: access denied, Locations: [{\"line\":1,\"column\":9}], Extensions: {}, "
            "Path: [\"app\"]");
  EXPECT_TRUE(data.contains("app"));

  gqlclient::Client unreachable("http://127.0.0.1:1/query", http::DefaultClient());
  r = unreachable.Exec("{ me { fullName } }", data, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Message: "));
  EXPECT_TRUE(r.error().text().ends_with(
      ", Locations: [], Extensions: {\"code\":\"request_error\"}, Path: []"));
}

TEST(QueryClient, ErrorForms) {
  struct Case {
    Json reply;
    std::string error;
  } cases[] = {
      {{{"error", "organization name contains invalid characters"}},
       "graphql: server failure: organization name contains invalid characters"},
      {{{"errors", {"one", "two"}}}, "graphql: server failure: one\ngraphql: server failure: two"},
      {{{"http", {{"status", 502}, {"body", R"({"errors":[{"message":"down"}]})"}}}},
       "graphql: HTTP server error (502 Bad Gateway): graphql: server failure: down"},
      {{{"http", {{"status", 503}, {"body", "busy"}, {"contentType", "text/plain"}}}},
       "graphql: HTTP server error (503 Service Unavailable)"},
      {{{"http", {{"status", 200}, {"body", "<html>"}, {"contentType", "text/html"}}}},
       "invalid Content-Type \"text/html\": expected application/json"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"organizationCreate", c.reply}}}}));
    gqlclient::QueryClient client(Fake().GraphQLURL(), http::DefaultClient());
    Json data;
    auto r = client.Run(
        "mutation OrganizationCreate($name: String!) { organizationCreate(input: {name: $name}) "
        "{ __typename } }",
        {{"name", Json("n")}}, data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(QueryClient, SendsJsonOrTheMultipartFormForUploads) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"me", {{"data", {{"fullName", "Ada"}}}}}}}}));
  gqlclient::QueryClient client(Fake().GraphQLURL(), http::DefaultClient());
  Json data;
  ASSERT_TRUE(client.Run("query Me { me { fullName } }", {}, data));
  EXPECT_EQ(data["me"]["fullName"], "Ada");

  // The schema has no upload argument; the fake records the form all the same.
  gqlclient::Upload a{"a.zip", "application/zip", std::string("PK\x03\x04\0z", 6)};
  gqlclient::Upload b{"b.txt", "text/plain", "bee"};
  auto r =
      client.Run("query Me($file: Upload, $more: [Upload]) { me { fullName } }",
                 {{"file", a}, {"more", std::vector<gqlclient::Upload>{b}}, {"n", Json(1)}}, data);
  (void)r;
  Json requests = Fake().GraphQLRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Header(requests[0], "content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(Header(requests[0], "accept"), "application/json");
  const Json& form = requests[1];
  EXPECT_TRUE(Header(form, "content-type").starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(form["multipart"]["map"],
            Json::parse(R"({"0":["variables.file"],"1":["variables.more.0"]})"));
  EXPECT_EQ(form["files"]["0"]["filename"], "a.zip");
  EXPECT_EQ(form["files"]["0"]["size"], 6);
  EXPECT_EQ(form["files"]["1"]["text"], "bee");
  EXPECT_EQ(form["variables"]["n"], 1);
  EXPECT_EQ(form["variables"]["more"][0]["filename"], "b.txt");
}

TEST(GetClient, IsBuiltOnceWithTheTokenOfItsFirstUse) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"me", {{"data", {{"fullName", "Ada"}}}}}}}}));
  EnvGuard url("QUORVEL_GRAPHQL_HTTP_URL", Fake().GraphQLURL().c_str());
  gqlclient::QueryClient* first;
  {
    EnvGuard t("QUORVEL_ACCESS_TOKEN", "first");
    first = &GetClient();
  }
  EnvGuard t("QUORVEL_ACCESS_TOKEN", "second");
  EXPECT_EQ(&GetClient(), first);
  Json data;
  ASSERT_TRUE(GetClient().Run("{ me { fullName } }", {}, data));
  Json requests = Fake().GraphQLRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Header(requests[0], "authorization"), "Bearer first");
}

TEST(AuthenticatingRoundTripper, ReplacesAnAuthorizationHeader) {
  ASSERT_TRUE(Fake().SetScenario({}));
  AuthenticatingRoundTripper rt(http::DefaultClient(), "tok");
  http::Request request;
  request.url = Fake().url() + "/storage/download/x";
  request.headers.push_back({"authorization", "Basic abc"});
  ASSERT_TRUE(rt.Do(request));
  auto all = Fake().Requests();
  ASSERT_TRUE(all);
  EXPECT_EQ(Header((*all)["http"][0], "authorization"), "Bearer tok");
}

}  // namespace
}  // namespace quorvel::gql
