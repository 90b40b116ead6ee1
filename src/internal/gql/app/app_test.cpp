/*
 * Drives the tool operations against the shared fake platform and inspects both the decoded value
 * and the request that was sent. A test first sets a scenario, which scripts the reply for a root
 * field, then makes the call, then reads the recorded requests. Tests that count requests rely on
 * SetScenario starting a fresh record, since the loops expect exactly one request in each pass.
 * The last test calls DecodeApp directly, with no request at all.
 */
#include "internal/gql/app/app.h"

#include <gtest/gtest.h>

#include "fakeplatform/fakeplatform.h"

namespace quorvel::gql::app {
namespace {

using fakeplatform::Json;

fakeplatform::FakePlatform& Fake() { return fakeplatform::Shared(); }

// Built on first use with the fake's address at that moment and then shared by the tests, so that
// address must stay the same for the whole run.
const gqlclient::QueryClient& Client() {
  static gqlclient::QueryClient client(Fake().GraphQLURL(), http::DefaultClient());
  return client;
}

// The null description is deliberate: it lets callers check that null decodes to an empty string.
// Without a second argument publicUrl is null as well, which stands for a tool that is not public.
Json Tool(const char* id, Json public_url = nullptr) {
  return {{"id", id},
          {"name", "Tool " + std::string(id)},
          {"description", nullptr},
          {"createdAt", "2024-03-04T23:30:00Z"},
          {"sharedUrl", "https://share/" + std::string(id)},
          {"publicUrl", public_url}};
}

// The one GraphQL request of the scenario, checked against the older API's schema.
Json OnlyRequest() {
  // Checks with EXPECT because ASSERT cannot be used in a function that returns a value. With no
  // request recorded it returns an empty object, so sent[0] is not touched on an empty array.
  Json sent = Fake().GraphQLRequests();
  EXPECT_EQ(sent.size(), 1u);
  if (sent.empty()) return Json::object();
  EXPECT_FALSE(sent[0].contains("validationErrors")) << sent[0]["validationErrors"];
  EXPECT_FALSE(sent[0].contains("executionErrors")) << sent[0]["executionErrors"];
  return sent[0];
}

TEST(App, OperationsSendTheirDocumentsAndDecodeTheTool) {
  struct Case {
    const char* field;
    std::function<base::Expected<App>()> call;
    const char* head;
  } cases[] = {
      {"tool", [] { return Query("t1", Client()); }, "query ReadTool($id: ID!)"},
      {"toolPublish", [] { return Publish("t1", Client()); }, "mutation ToolPublish($id: ID!)"},
      {"toolUnpublish", [] { return Unpublish("t1", Client()); },
       "mutation ToolUnpublish($id: ID!)"},
  };
  // One reply shape serves all three operations, so the rows differ only in root field, call and
  // document head. A document that asked for another root field would not get the scripted data.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    ASSERT_TRUE(Fake().SetScenario({{"graphql", {{c.field, {{"data", Tool("t1")}}}}}}));
    auto app = c.call();
    ASSERT_TRUE(app) << app.error().text();
    Json sent = OnlyRequest();
    // Pins the operation name and its variable declarations; the selection after them is covered
    // by the schema check in OnlyRequest.
    EXPECT_TRUE(sent["query"].get<std::string>().starts_with(c.head)) << sent["query"];
    EXPECT_EQ(sent["variables"], fakeplatform::ParseJson(R"({"id":"t1"})"));
    EXPECT_EQ(app->ID, "t1");
    EXPECT_EQ(app->Name, "Tool t1");
    EXPECT_EQ(app->Description, "");
    EXPECT_EQ(app->SharedURL, "https://share/t1");
    EXPECT_EQ(app->PublicURL, "");  // null: not public
    ASSERT_TRUE(app->CreatedAt);
    EXPECT_EQ(app->CreatedAt->RFC3339(), "2024-03-04T23:30:00Z");
  }
}

TEST(App, CreateSendsTheManifestAsJSONForThePlaceholderUser) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"toolCreate", {{"data", Tool("new")}}}}}}));
  manifest::Manifest m;
  m.App = manifest::NewApp("My app", "does things", 8080);
  auto app = Create(m, Client());
  ASSERT_TRUE(app) << app.error().text();
  EXPECT_EQ(app->ID, "new");
  Json sent = OnlyRequest();
  EXPECT_EQ(sent["variables"]["userID"], "1");
  // Compares with the exact string ToJSON gives, so a manifest sent as a nested object would fail
  // here.
  EXPECT_EQ(sent["variables"]["manifest"], *m.ToJSON());
}

TEST(App, QueryListKeepsReplyOrderAndSendsNullVariables) {
  // The ids are scripted as b, then a, so a list sorted by id would be noticed.
  ASSERT_TRUE(Fake().SetScenario(
      {{"graphql", {{"tools", {{"data", {Tool("b", "https://pub/b"), Tool("a")}}}}}}}));
  auto apps = QueryList(Client());
  ASSERT_TRUE(apps) << apps.error().text();
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ((*apps)[0].ID, "b");
  EXPECT_EQ((*apps)[0].PublicURL, "https://pub/b");
  EXPECT_EQ((*apps)[1].ID, "a");
  Json sent = OnlyRequest();
  // The key must be present with a null value; leaving it out or sending an empty object fails.
  ASSERT_TRUE(sent.contains("variables"));
  EXPECT_TRUE(sent["variables"].is_null());
}

TEST(App, DeleteGivesEitherResultAndRefusesAnyOtherReply) {
  // Both types must come back as a value. A deletion the platform reports as failed is therefore
  // still a successful call.
  for (const char* type : {"ToolDeleteSuccess", "ToolDeleteFailure"}) {
    ASSERT_TRUE(Fake().SetScenario(
        {{"graphql", {{"toolDelete", {{"data", {{"__typename", type}, {"result", "r"}}}}}}}}));
    auto result = Delete("t1", Client());
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->Typename, type);
    EXPECT_EQ(result->Result, "r");
    EXPECT_EQ(OnlyRequest()["variables"], fakeplatform::ParseJson(R"({"id":"t1"})"));
  }
  // A raw HTTP body lets the reply name a type outside the two accepted ones. It has no result key
  // either; that reads as empty text, so the error comes from the type check.
  ASSERT_TRUE(
      Fake().SetScenario({{"graphql",
                           {{"toolDelete",
                             {{"http",
                               {{"body", R"({"data":{"toolDelete":{"__typename":"Other"}}})"},
                                {"contentType", "application/json"}}}}}}}}));
  auto odd = Delete("t1", Client());
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text(), "unexpected response from toolDelete mutation");
}

// Covers three places where a call can fail: errors inside a GraphQL reply, a tool whose date
// cannot be parsed, and an HTTP status that is not a success.
TEST(App, Failures) {
  ASSERT_TRUE(
      Fake().SetScenario({{"graphql", {{"tool", {{"errors", {"record not found", "and"}}}}}}}));
  auto two = Query("t1", Client());
  ASSERT_FALSE(two);
  // Every error in the reply is kept, in order, each on its own line with its own prefix.
  EXPECT_EQ(two.error().text(),
            "graphql: server failure: record not found\n"
            "graphql: server failure: and");

  Json bad = Tool("t1");
  bad["createdAt"] = "yesterday";
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"tool", {{"data", bad}}}}}}));
  auto undated = Query("t1", Client());
  ASSERT_FALSE(undated);
  // The message must quote the text that could not be parsed, so that the bad value can be found
  // in the reply.
  EXPECT_NE(undated.error().text().find("yesterday"), std::string::npos) << undated.error().text();

  ASSERT_TRUE(Fake().SetScenario(
      {{"graphql", {{"tools", {{"http", {{"status", 502}, {"body", "down"}}}}}}}}));
  auto down = QueryList(Client());
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().text().find("502"), std::string::npos) << down.error().text();
}

// The keys differ in case from those the decoder asks for: "NAME" still fills Name, and
// "publicURL" fills PublicURL. An unknown key is skipped, a null date stays unset, and a number is
// not converted to text.
TEST(DecodeApp, MatchesKeysWithoutRegardToCaseAndIgnoresOthers) {
  auto app = DecodeApp(fakeplatform::ParseJson(
      R"({"ID":"1","NAME":"n","publicURL":"p","SharedUrl":"s","extra":1,"createdat":null})"));
  ASSERT_TRUE(app) << app.error().text();
  EXPECT_EQ(app->ID, "1");
  EXPECT_EQ(app->Name, "n");
  EXPECT_EQ(app->PublicURL, "p");
  EXPECT_EQ(app->SharedURL, "s");
  EXPECT_FALSE(app->CreatedAt);
  EXPECT_FALSE(DecodeApp(fakeplatform::ParseJson(R"({"name":3})")));
}

}  // namespace
}  // namespace quorvel::gql::app
