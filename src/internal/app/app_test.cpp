/*
 * Runs the app service against a fake platform in the same test program and checks both sides:
 * what the service returned and what the platform recorded. Each test that talks to the platform
 * first scripts it with SetScenario, then builds a service, calls it and, where the wire format
 * matters, reads the recorded requests back. Replies are scripted by GraphQL field, subscriptions
 * as lists of steps, and an upload by the status it gets. The tests share one platform, so a
 * scenario has to be set before the service is called. The last tests capture printed output
 * instead and need no platform.
 */
#include "internal/app/app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "fakeplatform/fakeplatform.h"
#include "internal/output/output.h"

namespace quorvel::app {
namespace {

using fakeplatform::Json;

// Goes through one shared instance, so a script set here is what a service built by NewService
// meets. The tests that count requests rely on the record starting empty once their scenario is
// set.
fakeplatform::FakePlatform& Fake() { return fakeplatform::Shared(); }

// The short retry times bound the tests that lose the connection: a dropped stream has 1.5 seconds
// to come back, and a platform that refuses everyone yields its error after about that long.
std::unique_ptr<gqlclient::SubscriptionClient> Subscriptions() {
  gqlclient::SubscriptionOptions o;
  o.url = Fake().WsURL();
  o.retry_delay = std::chrono::milliseconds(100);
  o.retry_timeout = std::chrono::milliseconds(1500);
  auto client = std::make_unique<gqlclient::SubscriptionClient>(o);
  return client;
}

// Without the flag the service gets a null subscription client, which is enough for the plain
// operations and uploads. Tests of DeployEvents and AppDeployLogs must pass true.
std::unique_ptr<Service> NewService(bool with_subscriptions = false) {
  return New(gqlclient::Client(Fake().GraphQLURL(), http::DefaultClient()),
             with_subscriptions ? Subscriptions() : nullptr);
}

// The recorded GraphQL requests, each checked to be valid against the schema.
Json Sent() {
  Json requests = Fake().GraphQLRequests();
  for (const auto& r : requests) {
    // A non-fatal check, so one run reports all invalid requests, each with its full text.
    EXPECT_FALSE(r.contains("validationErrors")) << r.dump();
  }
  return requests;
}

// The order of the calls is part of the test: the checks below find each request by its position.
// Create is 0, ReadApp 1, CurrentAppVersion 2, Delete 3, the CreateVersion calls 4 and 5, the two
// URL calls 6 and 7, the DeployApp calls 8 and 9.
TEST(Service, EveryOperationSendsItsDocumentAndReadsItsReply) {
  // The single "app" reply serves both ReadApp, which takes the outer id "app-2", and
  // CurrentAppVersion, which must go down to the appVersion id "v-9" and not stop at the
  // deployment id "d".
  ASSERT_TRUE(
      Fake().SetScenario({{"graphql",
                           {{"appCreate", {{"data", {{"id", "app-1"}}}}},
                            {"app",
                             {{"data",
                               {{"id", "app-2"},
                                {"defaultDeployment",
                                 {{"current", {{"id", "d"}, {"appVersion", {{"id", "v-9"}}}}}}}}}}},
                            {"appDelete", {{"data", {{"deleted", true}}}}},
                            {"appVersionCreate", {{"data", {{"id", "v-1"}}}}},
                            {"appVersionUploadURL", {{"data", {{"url", "https://up"}}}}},
                            {"appVersionDownloadURL", {{"data", {{"url", "https://down"}}}}},
                            {"appDeploy", {{"data", {{"id", "dv-1"}}}}}}}}));
  auto s = NewService();
  EXPECT_EQ(s->Create({"org", "my-app", "My App", "desc"}).value().AppID, "app-1");
  EXPECT_EQ(s->ReadApp({"org", "my-app"}).value().AppID, "app-2");
  EXPECT_EQ(s->CurrentAppVersion({"org", "my-app"}).value().AppVersionID, "v-9");
  EXPECT_TRUE(s->Delete({"org", "my-app"}));
  EXPECT_EQ(s->CreateVersion({"app-1", "", "msg"}).value().AppVersionID, "v-1");
  EXPECT_EQ(s->CreateVersion({"app-1", "1.2", "msg"}).value().AppVersionID, "v-1");
  EXPECT_EQ(s->AppVersionUploadURL({"v-1"}).value().UploadURL, "https://up");
  EXPECT_EQ(s->AppVersionDownloadURL({"v-1"}).value().DownloadURL, "https://down");
  EXPECT_EQ(s->DeployApp({"v-1", {}}).value().DeploymentVersionID, "dv-1");
  EXPECT_TRUE(s->DeployApp({"v-1", {{"KEY", "value"}}}));

  Json sent = Sent();
  ASSERT_EQ(sent.size(), 10u);
  // The documents are anonymous, so no operation name goes with them.
  EXPECT_EQ(sent[0]["operationName"], nullptr);
  EXPECT_EQ(sent[0]["variables"], fakeplatform::ParseJson(R"({"orgSlug":"org","appSlug":"my-app",
      "displayName":"My App","description":"desc"})"));
  EXPECT_EQ(sent[1]["variables"],
            fakeplatform::ParseJson(R"({"orgSlug":"org","appSlug":"my-app"})"));
  // An empty Version leaves the variable out altogether instead of sending an empty text; the next
  // request, with "1.2", carries it.
  EXPECT_EQ(sent[4]["variables"], fakeplatform::ParseJson(R"({"appID":"app-1","message":"msg"})"));
  EXPECT_EQ(sent[5]["variables"],
            fakeplatform::ParseJson(R"({"appID":"app-1","message":"msg","version":"1.2"})"));
  EXPECT_EQ(sent[6]["variables"], fakeplatform::ParseJson(R"({"appVersionID":"v-1"})"));
  // No secrets still means an empty list, not a missing variable.
  EXPECT_EQ(sent[8]["variables"],
            fakeplatform::ParseJson(R"({"appVersionID":"v-1","secrets":[]})"));
  // Secret values travel as base64 of their bytes: "val" becomes "dmFs" and the remaining "ue"
  // becomes "dWU=", which gives "dmFsdWU=".
  EXPECT_EQ(sent[9]["variables"]["secrets"],
            fakeplatform::ParseJson(R"([{"name":"KEY","base64Value":"dmFsdWU="}])"));
  // Asking for an upload or download address (6 and 7) is a mutation too. Requests 1 and 2 are
  // reads and stay out of the list; 5 and 9 repeat the operations of 4 and 8.
  for (int i : {0, 3, 4, 6, 7, 8}) {
    EXPECT_TRUE(sent[i]["query"].get<std::string>().starts_with("mutation ")) << i;
  }
}

// An array scripts one reply per request, in order. The two nulls mean different things: no
// default deployment is ErrNotDeployed, while a deployment without a current version is a success
// with an empty AppVersionID, which callers have to check for themselves.
TEST(Service, CurrentAppVersionOfAnAppWithoutDeployment) {
  ASSERT_TRUE(Fake().SetScenario(
      {{"graphql",
        {{"app",
          Json::array(
              {{{"data", {{"id", "a"}, {"defaultDeployment", nullptr}}}},
               {{"data", {{"id", "a"}, {"defaultDeployment", {{"current", nullptr}}}}}}})}}}}));
  auto s = NewService();
  auto none = s->CurrentAppVersion({"o", "a"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNotDeployed));
  auto empty = s->CurrentAppVersion({"o", "a"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->AppVersionID, "");
}

// Create and ReadApp turn the platform's text into the service's error values; CreateVersion hands
// on the same kind of text untouched. Callers that compare with ErrAccessDenied therefore can't do
// so for CreateVersion.
TEST(Service, MapsTheErrorsOfTheMappedOperationsOnly) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql",
                                   {{"appCreate", {{"error", "app not found, or access denied"}}},
                                    {"app", {{"error", "app not found"}}},
                                    {"appDelete", {{"error", "internal"}}},
                                    {"appVersionCreate", {{"error", "access denied"}}}}}}));
  auto s = NewService();
  // The scripted text holds both phrases, and the access error wins.
  EXPECT_TRUE(base::Is(s->Create({"o", "a", "", ""}).error(), ErrAccessDenied));
  EXPECT_TRUE(base::Is(s->ReadApp({"o", "a"}).error(), ErrAppNotFound));
  // This text holds neither phrase, so it comes through with the client's own wording. Only its
  // start is compared, because more detail follows the comma.
  auto other = s->Delete({"o", "a"});
  EXPECT_TRUE(other.error().text().starts_with("Message: internal, ")) << other.error().text();
  auto unmapped = s->CreateVersion({"id", "", "m"});
  EXPECT_FALSE(base::Is(unmapped.error(), ErrAccessDenied));
  EXPECT_TRUE(unmapped.error().text().starts_with("Message: access denied, "));
}

// Reduces results of different types to one error type so that the table below can hold all
// operations; a success becomes the empty error.
template <typename T>
base::Error ErrorOf(const base::Expected<T>& r) {
  return r ? base::Error() : r.error();
}

// Later steps act on the identifiers these answer with: none is made up.
TEST(Service, AMissingOrUnreadableIdentifierIsAnError) {
  // The name in each row is used twice: as the field whose reply is scripted and as the end of the
  // expected message.
  const std::pair<const char*, std::function<base::Error(Service&)>> operations[] = {
      {"appCreate", [](Service& s) { return ErrorOf(s.Create({"o", "a", "", ""})); }},
      {"app", [](Service& s) { return ErrorOf(s.ReadApp({"o", "a"})); }},
      {"appVersionCreate", [](Service& s) { return ErrorOf(s.CreateVersion({"id", "", "m"})); }},
      {"appDeploy", [](Service& s) { return ErrorOf(s.DeployApp({"v-1", {}})); }},
  };
  for (const auto& [field, call] : operations) {
    // Covers a null object, a missing id, a null id, a number, an empty text and a list. An empty
    // id counts as no id, just like a missing one.
    for (const char* value :
         {"null", "{}", R"({"id":null})", R"({"id":7})", R"({"id":""})", R"({"id":["x"]})"}) {
      SCOPED_TRACE(std::string(field) + " " + value);
      // The body is written by hand so that it can hold any shape. For appCreate and {"id":7} it
      // is {"data":{"appCreate":{"id":7}}}.
      const std::string body = std::string(R"({"data":{")") + field + R"(":)" + value + "}}";
      ASSERT_TRUE(Fake().SetScenario({{"graphql", {{field, {{"http", {{"body", body}}}}}}}}));
      base::Error err = call(*NewService());
      EXPECT_EQ(err.text(), std::string("unexpected response from server: no id in ") + field);
    }
  }
}

TEST(ConvertErrors, AccessDeniedIsTestedFirst) {
  // An error without either phrase must come back as the same error value, not as a copy of its
  // text.
  base::Error plain = base::Error::New("boom");
  EXPECT_TRUE(convertErrors(plain).same_as(plain));
  // "app not found" stands first in this text, yet the result is ErrAccessDenied: the order of the
  // tests decides, not the position in the text.
  EXPECT_TRUE(convertErrors(base::Error::New("x app not found y access denied z"))
                  .same_as(ErrAccessDenied));
  EXPECT_TRUE(convertErrors(base::Error::New("the app not found")).same_as(ErrAppNotFound));
  // No error stays no error, so a result can be passed through without checking it first.
  EXPECT_FALSE(convertErrors(base::Error()));
}

// Owns an open temporary file for one upload: the constructor leaves it ready to read from the
// start, and the destructor closes and removes it.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
  explicit TempFile(const std::string& content) {
    // mkstemp overwrites the six X in place, so this has to be a writable array, and the path is
    // taken from it only after the call.
    char name[] = "/tmp/qv-upload-XXXXXX";
    fd = mkstemp(name);
    path = name;
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // Writing left the offset at the end, and UploadAppSource reads from the current offset.
    // Without this rewind it would find no bytes to send.
    lseek(fd, 0, SEEK_SET);
  }
  ~TempFile() {
    close(fd);
    std::filesystem::remove(path);
  }
};

// Gives lowercase hex, the form in which the fake platform reports the digest of what it received.
std::string Sha256Hex(const std::string& data) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  std::string hex;
  // Two hex digits and the terminating zero. The width in "%02x" keeps the leading zero, so byte
  // 10 gives "0a" and the result is 64 characters for 32 bytes.
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    hex += b;
  }
  return hex;
}

TEST(UploadAppSource, StreamsTheFileWithItsLengthAndNoHeaderOfItsOwn) {
  ASSERT_TRUE(Fake().SetScenario({}));
  std::string content;
  // Joins "0,1,2,..." until at least 3 MiB are reached. Because the numbers keep changing, a piece
  // lost, repeated or swapped on the way would change the digest.
  for (int i = 0; content.size() < 3 * 1024 * 1024; ++i) content += std::to_string(i) + ",";
  TempFile file(content);
  auto s = NewService();
  auto uploaded = s->UploadAppSource(Fake().url() + "/storage/upload/v1.tar", file.fd,
                                     static_cast<int64_t>(content.size()));
  ASSERT_TRUE(uploaded) << uploaded.error().text();
  auto all = Fake().Requests();
  ASSERT_TRUE(all);
  ASSERT_EQ((*all)["http"].size(), 1u);
  const Json& put = (*all)["http"][0];
  EXPECT_EQ(put["method"], "PUT");
  // Size, digest and length header are checked separately: the first two show that the whole
  // content arrived, the last that its length was announced up front.
  EXPECT_EQ(put["size"], content.size());
  EXPECT_EQ(put["sha256"], Sha256Hex(content));
  EXPECT_EQ(put["headers"]["content-length"], std::to_string(content.size()));
  // The storage address is not the platform's API, so the tool's credentials must not go there.
  EXPECT_FALSE(put["headers"].contains("authorization"));
  EXPECT_FALSE(put["headers"].contains("content-type"));
}

TEST(UploadAppSource, SucceedsOnlyOn200AndOnlyForHttpAddresses) {
  // Even 201 and 204, successes in HTTP terms, count as a failed upload.
  for (int status : {201, 204, 500}) {
    ASSERT_TRUE(Fake().SetScenario({{"storage", {{"uploadStatus", status}}}}));
    // A new file for each status, since an upload moves the offset of the one it reads.
    TempFile file("data");
    auto r = NewService()->UploadAppSource(Fake().url() + "/storage/upload/x", file.fd, 4);
    ASSERT_FALSE(r) << status;
    EXPECT_TRUE(r.error().same_as(ErrAppSourceUpload));
  }
  TempFile file("data");
  // The empty address has no scheme and is refused with the same message as a wrong scheme.
  for (const char* address : {"file:///etc/passwd", "ftp://host/x", ""}) {
    auto r = NewService()->UploadAppSource(address, file.fd, 4);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("not http or https"), std::string::npos);
  }
}

// One step of a subscription script: an event of the given type with a single member besides
// __typename.
Json Event(const char* type, const char* key, const char* value) {
  return {{"data", {{"__typename", type}, {key, value}}}};
}

// Each event fills only the part that belongs to its type. The other parts stay empty, so a
// handler must choose by Typename and not by looking for a text.
TEST(DeployEvents, HandsEachEventToTheHandlerUntilTheStreamEnds) {
  ASSERT_TRUE(Fake().SetScenario({{"subscriptions",
                                   {{"appDeployEvents",
                                     {{Event("AppBuildMessageEvent", "message", "step 1"),
                                       Event("AppBuildErrorEvent", "message", "failed"),
                                       Event("AppDeploymentStatusEvent", "status", "RUNNING"),
                                       {{"complete", true}}}}}}}}));
  auto s = NewService(true);
  std::vector<DeployEvent> events;
  ASSERT_TRUE(s->DeployEvents({"dv-1", [&](const DeployEvent& e) {
                                 events.push_back(e);
                                 // An empty error tells the service to go on with the next event.
                                 return base::Error();
                               }}));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].Typename, "AppBuildMessageEvent");
  EXPECT_EQ(events[0].BuildMessage.Message, "step 1");
  EXPECT_EQ(events[0].BuildError.Message.raw(), "");
  EXPECT_EQ(events[1].BuildError.Message.raw(), "failed");
  EXPECT_EQ(events[1].BuildMessage.Message, "");
  EXPECT_EQ(events[2].DeploymentStatus.Status.raw(), "RUNNING");

  auto all = Fake().Requests();
  ASSERT_TRUE(all);
  // The start message is the second one on the connection, after the one that opens it.
  const Json& start = (*all)["ws"][0]["messages"][1];
  EXPECT_EQ(start["payload"]["variables"],
            fakeplatform::ParseJson(R"({"deployVersionID":"dv-1"})"));
  // The whole document is compared, because __typename and the three fragments are what the
  // decoding of events depends on.
  EXPECT_EQ(start["payload"]["query"],
            "subscription ($deployVersionID: ID!) {appDeployEvents(appDeploymentVersionID: "
            "$deployVersionID) {__typename ... on AppDeploymentStatusEvent {status} ... on "
            "AppBuildMessageEvent {message} ... on AppBuildErrorEvent {message}}}");
}

// The script has no closing step, so the handler's error is what ends the stream. Calls 1 and 2
// return no error, call 3 fails, and the fourth event must not reach the handler.
TEST(DeployEvents, AHandlerErrorEndsTheStream) {
  ASSERT_TRUE(Fake().SetScenario({{"subscriptions",
                                   {{"appDeployEvents",
                                     {{Event("AppBuildMessageEvent", "message", "1"),
                                       Event("AppBuildMessageEvent", "message", "2"),
                                       Event("AppBuildMessageEvent", "message", "3"),
                                       Event("AppBuildMessageEvent", "message", "4")}}}}}}));
  const base::Error failed = base::Error::New("build failed");
  int calls = 0;
  auto r = NewService(true)->DeployEvents(
      {"dv", [&](const DeployEvent&) { return ++calls == 3 ? failed : base::Error(); }});
  ASSERT_FALSE(r);
  // The caller gets the handler's own error value back, without wrapping, and can compare it.
  EXPECT_TRUE(r.error().same_as(failed));
  EXPECT_EQ(calls, 3);
}

// Sends a data message exactly as written, which allows shapes that Event can't build. The message
// is addressed to subscription "1", so it suits the first subscription of a new service.
Json RawData(const std::string& data) {
  return {{"raw", R"({"type":"data","id":"1","payload":{"data":)" + data + "}}"}};
}

// A subscription the platform ends with an error is no success, and an event
// with errors or that cannot be read ends the stream: dropping it, or reading
// it as an empty event, could hide the deployment's failure.
TEST(DeployEvents, AFailedOrUnreadableEventIsNoSuccess) {
  const std::string failed = R"({"__typename":"AppDeploymentStatusEvent","status":"FAILED"})";
  // The rows with "fail" and "error" are errors the platform reports; the others are data that
  // can't be decoded. In the row that calls dump, the whole object is quoted into a JSON text, so
  // the data is a string although its content looks right.
  struct Case {
    Json event;
    const char* error_start;
  } cases[] = {
      {{{"fail", "deployment not found"}}, "Message: deployment not found, "},
      {{{"error", "build exploded"}}, "Message: build exploded, "},
      // As the platform's own schema would never write them.
      {RawData(R"({"appDeployEvents":{"__typename":"AppDeploymentStatusEvent","status":5}})"),
       "decoding status: expected a text, got 5"},
      {RawData(Json(R"({"appDeployEvents":)" + failed + "}").dump()),
       "decoding appDeployEvents: the data is not an object but string"},
      {RawData("7"), "decoding appDeployEvents: the data is not an object but number"},
      {RawData("[" + failed + "]"),
       "decoding appDeployEvents: the data is not an object but array"},
      {RawData("{}"), "decoding appDeployEvents: not an object but null"},
      {RawData(R"({"appDeployEvents":null})"), "decoding appDeployEvents: not an object but null"},
      {RawData(R"({"appDeployEvents":[)" + failed + "]}"),
       "decoding appDeployEvents: not an object but array"},
      {RawData(R"({"appDeployEvents":{"status":"FAILED"}})"),
       "decoding appDeployEvents: no __typename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.dump());
    // The bad event sits between two good ones and before a normal end. If it were skipped, the
    // handler would be called for RUNNING as well and the stream would end in success.
    ASSERT_TRUE(Fake().SetScenario({{"subscriptions",
                                     {{"appDeployEvents",
                                       {{Event("AppDeploymentStatusEvent", "status", "PENDING"),
                                         c.event,
                                         Event("AppDeploymentStatusEvent", "status", "RUNNING"),
                                         {{"complete", true}}}}}}}}));
    int calls = 0;
    auto r = NewService(true)->DeployEvents({"dv", [&](const DeployEvent&) {
                                               ++calls;
                                               return base::Error();
                                             }});
    // Only PENDING was delivered: the bad event never reaches the handler, and nothing after it
    // does.
    EXPECT_EQ(calls, 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.error_start)) << r.error().text();
  }
}

// Member names are read without regard to case, as in the legacy streams.
TEST(DeployEvents, MemberNamesAreReadWithoutRegardToCase) {
  // Varies the case at each level: the field of the subscription, __typename and the members of
  // the event. The values keep their case.
  ASSERT_TRUE(Fake().SetScenario(
      {{"subscriptions",
        {{"appDeployEvents",
          {{RawData(R"({"AppDeployEvents":{"__TypeName":"AppDeploymentStatusEvent",)"
                    R"("Status":"FAILED"}})"),
            RawData(R"({"APPDEPLOYEVENTS":{"__typename":"AppBuildMessageEvent","MESSAGE":"m"}})"),
            {{"complete", true}}}}}}}}));
  std::vector<DeployEvent> events;
  ASSERT_TRUE(NewService(true)->DeployEvents({"dv", [&](const DeployEvent& e) {
                                                events.push_back(e);
                                                return base::Error();
                                              }}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Typename, "AppDeploymentStatusEvent");
  EXPECT_EQ(events[0].DeploymentStatus.Status.raw(), "FAILED");
  EXPECT_EQ(events[1].BuildMessage.Message, "m");
}

TEST(DeployEvents, WithoutHandlerNothingIsSent) {
  ASSERT_TRUE(Fake().SetScenario({}));
  // A null Handler is an empty std::function; it is refused before any connection is opened, as
  // the empty record below shows.
  auto r = NewService(true)->DeployEvents({"dv", nullptr});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().same_as(ErrNoDeployEventsHandler));
  EXPECT_EQ((*Fake().Requests())["ws"].size(), 0u);
}

TEST(DeployEvents, ADroppedConnectionIsNotTheEndOfTheDeployment) {
  // Each inner list is the script of one subscription attempt. The first ends in a dropped
  // connection, so RUNNING can arrive only if the client reconnects and subscribes again.
  ASSERT_TRUE(Fake().SetScenario(
      {{"subscriptions",
        {{"appDeployEvents",
          {{Event("AppDeploymentStatusEvent", "status", "PENDING"), {{"drop", true}}},
           {Event("AppDeploymentStatusEvent", "status", "RUNNING"), {{"complete", true}}}}}}}}));
  std::vector<std::string> statuses;
  ASSERT_TRUE(NewService(true)->DeployEvents({"dv", [&](const DeployEvent& e) {
                                                statuses.push_back(e.DeploymentStatus.Status.raw());
                                                return base::Error();
                                              }}));
  EXPECT_EQ(statuses, (std::vector<std::string>{"PENDING", "RUNNING"}));
}

// Log streams are more lenient than deploy events: an entry whose time can't be parsed and an
// event with errors are dropped, and the stream goes on. A null or absent time is no parse
// failure, and such an entry is kept without a Timestamp.
TEST(AppDeployLogs, DeliversEntriesAndClosesTheChannelAtTheEnd) {
  ASSERT_TRUE(Fake().SetScenario(
      {{"subscriptions",
        {{"appDeployLogs",
          {{{{"data", {{"timestamp", "2024-05-06T07:08:09.5+02:00"}, {"text", "first"}}}},
            {{"data", {{"timestamp", "not a time"}, {"text", "dropped"}}}},
            {{"error", "dropped too"}},
            {{"data", {{"timestamp", "2024-05-06T05:08:10Z"}, {"text", "second"}}}},
            // An entry without a time is still the app's output.
            RawData(R"({"appDeployLogs":{"timestamp":null,"text":"untimed"}})"),
            RawData(R"({"appDeployLogs":{"text":"absent"}})"),
            {{"complete", true}}}}}}}}));
  auto s = NewService(true);
  auto channel = s->AppDeployLogs({"org", "app"});
  ASSERT_TRUE(channel);
  std::vector<AppDeployLogEntry> entries;
  while (auto e = (*channel)->Receive()) entries.push_back(*e);
  // Six steps come before the end of the stream and two of them are dropped. The loop above stops
  // because Receive returns nothing once the channel is closed and empty.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Text, "first");
  EXPECT_EQ(entries[2].Text, "untimed");
  EXPECT_FALSE(entries[2].Timestamp);
  EXPECT_EQ(entries[3].Text, "absent");
  EXPECT_FALSE(entries[3].Timestamp);
  // The offset stays as it was sent, while the half second is not printed.
  EXPECT_EQ(entries[0].Timestamp->RFC3339(), "2024-05-06T07:08:09+02:00");
  EXPECT_EQ(entries[1].Timestamp->RFC3339(), "2024-05-06T05:08:10Z");
  // Compares instants, not clock readings: 07:08:09.5+02:00 is 05:08:09.5 UTC, half a second
  // before 05:08:10 UTC.
  EXPECT_TRUE(entries[0].Timestamp->Before(*entries[1].Timestamp));
  auto all = Fake().Requests();
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)["ws"][0]["messages"][1]["payload"]["variables"],
            fakeplatform::ParseJson(R"({"orgSlug":"org","appSlug":"app"})"));
  // Asked only after the channel has closed, since the reason for the end is not settled before
  // that.
  EXPECT_TRUE(s->AppDeployLogsResult());
}

// AppDeployLogs itself succeeds in both cases, because the subscription runs in the service's
// task. A reader sees just a closed channel and has to ask AppDeployLogsResult to tell a failure
// from a normal end.
TEST(AppDeployLogs, AStreamEndedByAnErrorKeepsThatErrorForTheReader) {
  struct Case {
    Json scenario;
    std::string error_start;
  } cases[] = {
      {{{"subscriptions", {{"appDeployLogs", {{{{"fail", "no such app"}}}}}}}},
       "Message: no such app"},
      {{{"ws", {{"refuse", true}}}}, "retry timeout, "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Fake().SetScenario(c.scenario));
    auto s = NewService(true);
    auto channel = s->AppDeployLogs({"o", "a"});
    ASSERT_TRUE(channel);
    // Waits for the end of the stream. In the refused case this takes until the retry timeout set
    // in Subscriptions.
    EXPECT_FALSE((*channel)->Receive());
    auto result = s->AppDeployLogsResult();
    ASSERT_FALSE(result) << c.scenario.dump();
    EXPECT_TRUE(result.error().text().starts_with(c.error_start)) << result.error().text();
  }
}

// The script has no end and two entries stay unread, so neither the platform nor a reader lets the
// task finish. The destructor has to stop it, or this test would hang at the closing brace.
TEST(AppDeployLogs, TheServiceEndsItsTaskWhenNobodyReads) {
  ASSERT_TRUE(Fake().SetScenario(
      {{"subscriptions",
        {{"appDeployLogs",
          {{{{"data", {{"timestamp", "2024-05-06T07:08:09Z"}, {"text", "1"}}}},
            {{"data", {{"timestamp", "2024-05-06T07:08:09Z"}, {"text", "2"}}}},
            {{"data", {{"timestamp", "2024-05-06T07:08:09Z"}, {"text", "3"}}}}}}}}}}));
  // Declared outside the block so that the shared channel outlives the service and can still be
  // examined.
  std::shared_ptr<LogChannel> channel;
  {
    auto s = NewService(true);
    auto c = s->AppDeployLogs({"o", "a"});
    ASSERT_TRUE(c);
    channel = *c;
    ASSERT_TRUE(channel->Receive());
  }  // the service is gone: its task has ended and closed the channel
  EXPECT_TRUE(channel->closed());
}

// Redirects the output module into memory while `print` runs and returns what was written.
std::string Printed(const std::function<void()>& print) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  output::SetOutput(out);
  print();
  // The buffer pointer and length of open_memstream are valid only after a flush or a close.
  std::fflush(out);
  // Done before the close, so that the output module never holds a closed stream.
  output::SetOutput(stdout);
  std::fclose(out);
  // Copied by length before the buffer is released; the buffer comes from malloc, hence free.
  std::string text(buf, len);
  std::free(buf);
  return text;
}

TEST(PrintAppError, ChoosesTheMessageByTheErrorValue) {
  // The error is wrapped with a prefix and still recognised, so callers may add context before
  // printing. The quote in the slug checks that names are escaped: o"rg is printed as "o\"rg".
  std::string denied =
      Printed([] { PrintAppError(base::Error::WrapPrefix("x", ErrAccessDenied), "o\"rg", "app"); });
  EXPECT_NE(denied.find("Access denied."), std::string::npos);
  EXPECT_NE(denied.find("Is the organization slug \"o\\\"rg\" and the app slug \"app\" correct?"),
            std::string::npos)
      << denied;
  std::string missing = Printed([] { PrintAppError(ErrAppNotFound, "org", "app"); });
  EXPECT_NE(missing.find("The app \"org/app\" cannot be found."), std::string::npos) << missing;
  // An error that is neither of the two known values gets the general message together with its
  // own text.
  std::string other = Printed([] { PrintAppError(base::Error::New("boom"), "org", "app"); });
  EXPECT_NE(other.find("Error occurred for app \"org/app\""), std::string::npos) << other;
  EXPECT_NE(other.find("boom"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::app
