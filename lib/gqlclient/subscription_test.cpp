#include "gqlclient/subscription.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "base/outofmemory.h"
#include "fakeplatform/fakeplatform.h"
#include "http/http.h"
#include "testutil/websocket/websocket.h"

namespace gqlclient {
namespace {

using fakeplatform::EnvGuard;
using fakeplatform::Json;
using WebSocket = testutil::ServerWebSocket;

fakeplatform::FakePlatform& Fake() { return fakeplatform::Shared(); }

const std::vector<Field> kLogs = {
    {"appDeployLogs(input: {organizationSlug: $orgSlug, appSlug: $appSlug})", {{"text"}}}};
const std::vector<SubscriptionVariable> kLogVars = {{"orgSlug", "o"}, {"appSlug", "a"}};

Json Text(const char* text) {
  return {{"data", {{"timestamp", "2024-01-02T03:04:05Z"}, {"text", text}}}};
}

SubscriptionOptions Options() {
  SubscriptionOptions o;
  o.url = Fake().WsURL();
  o.retry_delay = std::chrono::milliseconds(100);
  o.retry_timeout = std::chrono::milliseconds(1500);
  return o;
}

// Collects what the handler sees: the text of each entry, or "error: <text>".
struct Seen {
  std::mutex mu;
  std::vector<std::string> items;
  MessageHandler Handler(std::function<base::Error(size_t)> result = {}) {
    return [this, result](const Json& data, const base::Error& err) {
      size_t n;
      {
        std::lock_guard lock(mu);
        items.push_back(err ? "error: " + err.text()
                            : data["appDeployLogs"]["text"].get<std::string>());
        n = items.size();
      }
      return result ? result(n) : base::Error();
    };
  }
  std::vector<std::string> Sorted() {
    std::lock_guard lock(mu);
    auto out = items;
    std::sort(out.begin(), out.end());
    return out;
  }
};

Json Connections() {
  auto all = Fake().Requests();
  return all ? (*all)["ws"] : Json::array();
}

Json ClientMessages(const Json& connection, const char* type) {
  Json out = Json::array();
  for (const auto& m : connection["messages"]) {
    if (m["type"] == type) out.push_back(m);
  }
  return out;
}

TEST(SubscriptionDocument, DeclaresVariablesInNameOrderWithTheirTypes) {
  EXPECT_EQ(
      SubscriptionDocument({{"appDeployEvents(appDeploymentVersionID: $id)",
                             {{"__typename"}, {"... on AppBuildMessageEvent", {{"message"}}}}}},
                           {{"zeta", "z"}, {"id", "1", "ID"}, {"n", 3}, {"b", true}}),
      "subscription ($b: Boolean!, $id: ID!, $n: Int!, $zeta: String!) "
      "{appDeployEvents(appDeploymentVersionID: $id) {__typename ... on "
      "AppBuildMessageEvent {message}}}");
}

TEST(SubscriptionClient, HandlesEveryMessageInOrder) {
  ASSERT_TRUE(Fake().SetScenario({{"subscriptions",
                                   {{"appDeployLogs",
                                     {{Text("one"),
                                       Text("two"),
                                       {{"error", "bad entry"}},
                                       Text("three"),
                                       {{"complete", true}}}}}}}}));
  SubscriptionOptions options = Options();
  options.headers.push_back({"Authorization", "Bearer tok"});
  SubscriptionClient client(options);
  Seen seen;
  auto id = client.Subscribe(kLogs, kLogVars, seen.Handler());
  ASSERT_TRUE(id);
  ASSERT_TRUE(client.Run());
  ASSERT_EQ(seen.items.size(), 4u);
  EXPECT_EQ(seen.items[0], "one");
  EXPECT_EQ(seen.items[1], "two");
  EXPECT_TRUE(seen.items[2].starts_with("error: Message: bad entry, Locations: ")) << seen.items[2];
  EXPECT_EQ(seen.items[3], "three");

  Json conns = Connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0]["protocol"], "graphql-ws");
  EXPECT_EQ(conns[0]["headers"]["authorization"], "Bearer tok");
  EXPECT_EQ(conns[0]["messages"][0], fakeplatform::ParseJson(R"({"type":"connection_init"})"));
  Json start = conns[0]["messages"][1];
  EXPECT_EQ(start["type"], "start");
  EXPECT_EQ(start["id"], *id);
  EXPECT_EQ(start["payload"]["variables"],
            fakeplatform::ParseJson(R"({"orgSlug":"o","appSlug":"a"})"));
  EXPECT_EQ(start["payload"]["query"],
            "subscription ($appSlug: String!, $orgSlug: String!) {appDeployLogs(input: "
            "{organizationSlug: $orgSlug, appSlug: $appSlug}) {text}}");
}

TEST(SubscriptionClient, TheStopValueIsKnownByIdentityNotByText) {
  ASSERT_TRUE(Fake().SetScenario(
      {{"subscriptions", {{"appDeployLogs", {{Text("1"), Text("2"), Text("3"), Text("4")}}}}}}));
  const base::Error look_alike = base::Error::New("subscription stopped");
  SubscriptionClient client(Options());
  Seen seen;
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, seen.Handler([&](size_t n) {
    if (n == 1) return look_alike;  // an ordinary error: dropped
    if (n == 3) return base::Error::WrapPrefix("handler", ErrSubscriptionStopped);
    return base::Error();
  })));
  ASSERT_TRUE(client.Run());
  EXPECT_EQ(seen.items, (std::vector<std::string>{"1", "2", "3"}));
  Json conns = Connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(ClientMessages(conns[0], "stop").size(), 1u);
  EXPECT_TRUE(client.Close());  // a second close does nothing
}

TEST(SubscriptionClient, ADroppedConnectionIsReopenedAndResubscribed) {
  ASSERT_TRUE(Fake().SetScenario(
      {{"subscriptions",
        {{"appDeployLogs",
          {{Text("before"), {{"drop", true}}}, {Text("after"), {{"complete", true}}}}}}}}));
  SubscriptionClient client(Options());
  Seen seen;
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, seen.Handler()));
  ASSERT_TRUE(client.Run());
  EXPECT_EQ(seen.items, (std::vector<std::string>{"before", "after"}));
  Json conns = Connections();
  ASSERT_EQ(conns.size(), 2u);
  Json first = ClientMessages(conns[0], "start"), second = ClientMessages(conns[1], "start");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0]["id"], second[0]["id"]);
}

TEST(SubscriptionClient, CloseStatuses) {
  struct Case {
    Json close;
    size_t connections;
    std::string error;  // empty: Run succeeds
  } cases[] = {
      {{{"close", 1000}}, 1, ""},
      {{{"close", 1014}}, 2, ""},
      {{{"close", 1005}}, 2, ""},
      {{{"close", 4400}, {"reason", "bad request"}},
       1,
       "websocket closed with status 4400: bad request"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Fake().SetScenario(
        {{"subscriptions",
          {{"appDeployLogs", {{Text("x"), c.close}, {Text("y"), {{"complete", true}}}}}}}}));
    SubscriptionClient client(Options());
    Seen seen;
    ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, seen.Handler()));
    auto r = client.Run();
    SCOPED_TRACE(c.close.dump());
    if (c.error.empty()) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(Connections().size(), c.connections);
  }
}

// Messages of the wrong shape are skipped like messages of unknown type.
TEST(SubscriptionClient, MalformedMessagesAreSkipped) {
  ASSERT_TRUE(Fake().SetScenario({{"subscriptions",
                                   {{"appDeployLogs",
                                     {{Text("a"),
                                       {{"raw", R"({"type":5})"}},
                                       {{"raw", R"({"type":["data"],"id":"1"})"}},
                                       {{"raw", R"({"type":"data","id":{"x":1}})"}},
                                       {{"raw", "[1,2]"}},
                                       {{"raw", "not json"}},
                                       Text("b"),
                                       {{"complete", true}}}}}}}}));
  SubscriptionClient client(Options());
  Seen seen;
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, seen.Handler()));
  auto r = client.Run();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(seen.items, (std::vector<std::string>{"a", "b"}));
}

TEST(SubscriptionClient, AnErrorMessageEndsItsSubscription) {
  ASSERT_TRUE(Fake().SetScenario(
      {{"subscriptions",
        {{"appDeployLogs", {{Text("x"), {{"fail", "denied"}}, Text("never")}}}}}}));
  SubscriptionClient client(Options());
  Seen seen;
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, seen.Handler()));
  auto r = client.Run();
  ASSERT_EQ(seen.items.size(), 2u);
  EXPECT_TRUE(seen.items[1].starts_with("error: Message: denied")) << seen.items[1];
  // The stream ended with that error, not as a completed one.
  ASSERT_FALSE(r);
  EXPECT_EQ("error: " + r.error().text(), seen.items[1]);
}

// Running out of memory on the stream's thread is no error of the stream:
// it ends the process as anywhere else, with the report and status 1.
TEST(SubscriptionClientDeathTest, OutOfMemoryEndsTheProcessWithTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(Fake().SetScenario({{"subscriptions", {{"appDeployLogs", {{Text("x")}}}}}}));
  EXPECT_EXIT(
      {
        base::SetOutOfMemoryReport([] { base::WriteStderr("out of memory: the test ends\n"); });
        SubscriptionClient client(Options());
        (void)client.Subscribe(kLogs, kLogVars, [](const Json&, const base::Error&) -> base::Error {
          throw std::bad_alloc();
        });
        // The framework catches what escapes the statement; a noexcept frame
        // lets it end the process, as in the tool.
        [&]() noexcept { (void)client.Run(); }();
      },
      ::testing::ExitedWithCode(1), "out of memory: the test ends\n$");
}

// The platform's error texts reach the handler and Run's result by their
// head and size: in a "data" message, in an "error" message, and in a "data"
// message that cannot be read.
TEST(SubscriptionClient, ErrorTextsQuoteTheServersMessagesToABound) {
  std::string long_message;
  for (int i = 0; i < 50000; ++i) long_message += "\xc3\xa9";  // é, 100,000 bytes
  std::string head;
  for (size_t i = 0; i < http::kExcerptBytes / 2; ++i) head += "\xc3\xa9";
  head += "… (100000 bytes)";
  Json message = {{"message", long_message}};
  Json errors = {{"type", "data"}, {"id", "1"}, {"payload", {{"errors", {message}}}}};
  Json unreadable = {{"type", "data"}, {"id", "1"}, {"payload", {{"text", long_message}}}};
  Json error = {{"type", "error"}, {"id", "1"}, {"payload", message}};
  ASSERT_TRUE(Fake().SetScenario(
      {{"subscriptions",
        {{"appDeployLogs",
          {{{{"raw", errors.dump()}}, {{"raw", unreadable.dump()}}, {{"raw", error.dump()}}}}}}}}));
  SubscriptionClient client(Options());
  Seen seen;
  auto id = client.Subscribe(kLogs, kLogVars, seen.Handler());
  ASSERT_TRUE(id);
  ASSERT_EQ(*id, "1");
  auto r = client.Run();
  std::string text = "Message: " + head + ", Locations: [], Extensions: {}, Path: []";
  ASSERT_EQ(seen.items.size(), 3u);
  EXPECT_EQ(seen.items[0], "error: " + text);
  EXPECT_TRUE(seen.items[1].starts_with("error: invalid data message: {\"type\""));
  EXPECT_TRUE(
      seen.items[1].ends_with("… (" + std::to_string(unreadable.dump().size()) + " bytes)"));
  EXPECT_LT(seen.items[1].size(), http::kExcerptBytes + 100);
  EXPECT_EQ(seen.items[2], "error: " + text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), text);
}

// An error callback that lets the stream go on subscribes again, also to the
// subscription that the "error" message ended; returning the error instead
// ends the run with it.
TEST(SubscriptionClient, AnErrorMessageSeenByTheCallbackIsSubscribedAgain) {
  auto scenario =
      Json{{"subscriptions",
            {{"appDeployLogs", {{{{"fail", "denied"}}}, {Text("second"), {{"complete", true}}}}}}}};
  ASSERT_TRUE(Fake().SetScenario(scenario));
  SubscriptionClient client(Options());
  std::vector<std::string> reported;
  client.OnError([&](const base::Error& e) {
    reported.push_back(e.text());
    return base::Error();
  });
  Seen seen;
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, [&](const Json& data, const base::Error& err) {
    seen.Handler()(data, err);
    return err;
  }));
  auto r = client.Run();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(seen.items.size(), 2u);
  EXPECT_TRUE(seen.items[0].starts_with("error: Message: denied")) << seen.items[0];
  EXPECT_EQ(seen.items[1], "second");
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_EQ(Connections().size(), 2u);
}

// Run, or an error when it has not returned after `limit` (the client is
// then closed, which ends it).
base::Expected<void> RunWithin(SubscriptionClient& client, std::chrono::seconds limit) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Expected<void>> result;
  std::thread runner([&] {
    auto r = client.Run();
    std::lock_guard lock(mu);
    result = std::move(r);
    cv.notify_all();
  });
  bool returned;
  {
    std::unique_lock lock(mu);
    returned = cv.wait_for(lock, limit, [&] { return result.has_value(); });
  }
  if (!returned) client.Close();
  runner.join();
  if (!returned) return base::Fail("Run did not return in time");
  return *result;
}

// Refused upgrades, and connections cut before the server acknowledged them,
// are failed attempts: each is followed by the retry delay, and together they
// have the retry budget (1.5 s here), after which Run gives up.
TEST(SubscriptionClient, ConnectionAttemptsAreRepeatedThenGiveUp) {
  struct Case {
    const char* setting;
    const char* error_start;
    const char* error_part;
  } cases[] = {
      {"refuse", "retry timeout, websocket handshake", "503"},
      {"dropAfterUpgrade", "retry timeout, ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ASSERT_TRUE(Fake().SetScenario(
        {{"ws", {{c.setting, 2}}},
         {"subscriptions", {{"appDeployLogs", {{Text("late"), {{"complete", true}}}}}}}}));
    {
      SubscriptionClient client(Options());
      Seen seen;
      ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, seen.Handler()));
      ASSERT_TRUE(client.Run());
      EXPECT_EQ(seen.Sorted(), std::vector<std::string>{"late"});
      EXPECT_EQ(Connections().size(), 3u);
    }
    ASSERT_TRUE(Fake().SetScenario({{"ws", {{c.setting, true}}}}));
    SubscriptionClient client(Options());
    Seen ignored;  // outlives Run, the only caller of its handler
    ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, ignored.Handler()));
    auto r = RunWithin(client, std::chrono::seconds(30));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.error_start)) << r.error().text();
    EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << r.error().text();
    // One attempt per retry delay (100 ms) at most.
    EXPECT_LE(Connections().size(), 20u);
  }
}

// A server that acknowledges every connection and then cuts it, breaks the
// protocol or only pings delivers nothing: its connections are paced by the
// retry delay and share one retry budget, like refused ones.
TEST(SubscriptionClient, AnAcknowledgedConnectionThatDeliversNothingIsAFailedAttempt) {
  struct Case {
    const char* after_ack;
    const char* error_part;
  } cases[] = {
      {"drop", ""},        {"pings", "websocket: no message for 300 ms"},
      {"invalidUTF8", ""}, {"reservedBits", ""},
      {"maskedFrame", ""}, {"unknownOpcode", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_ack);
    ASSERT_TRUE(Fake().SetScenario({{"ws", {{"afterAck", c.after_ack}}}}));
    auto options = Options();
    options.read_timeout = std::chrono::milliseconds(300);
    SubscriptionClient client(options);
    Seen ignored;  // outlives Run, the only caller of its handler
    ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, ignored.Handler()));
    auto r = RunWithin(client, std::chrono::seconds(30));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("retry timeout, ")) << r.error().text();
    EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << r.error().text();
    // One attempt per retry delay (100 ms) at most, within the 1.5 s budget.
    EXPECT_LE(Connections().size(), 20u);
    EXPECT_GE(Connections().size(), 2u);
  }
}

// A connection that delivered a message renews the budget, but the next
// attempt still waits for the retry delay from the start of the last one.
TEST(SubscriptionClient, ReconnectionsAfterDeliveredMessagesArePaced) {
  ASSERT_TRUE(Fake().SetScenario({{"subscriptions",
                                   {{"appDeployLogs",
                                     {{Text("a"), {{"drop", true}}},
                                      {Text("b"), {{"drop", true}}},
                                      {Text("c"), {{"complete", true}}}}}}}}));
  auto options = Options();
  options.retry_delay = std::chrono::milliseconds(400);
  SubscriptionClient client(options);
  Seen seen;
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, seen.Handler()));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Run());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  EXPECT_EQ(seen.items, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Connections().size(), 3u);
}

// A message within the read limit but nested past what the client builds
// ends the stream with an error, through the error callback when one is set.
TEST(SubscriptionClient, AMessageNestedTooDeepIsAStreamError) {
  std::string deep = R"({"type":"data","id":"1","payload":{"data":)" + std::string(50000, '[') +
                     std::string(50000, ']') + "}}";
  ASSERT_TRUE(Fake().SetScenario(
      {{"subscriptions", {{"appDeployLogs", {{{{"raw", deep}}, Text("never")}}}}}}));
  SubscriptionClient client(Options());
  Seen seen;
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, seen.Handler()));
  auto r = RunWithin(client, std::chrono::seconds(30));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "subscription message: JSON nests deeper than 512 levels");
  EXPECT_TRUE(seen.items.empty());
}

TEST(SubscriptionClient, TheErrorCallbackEndsTheStreamOrReconnects) {
  auto scenario =
      Json{{"subscriptions",
            {{"appDeployLogs", {{Text("fails")}, {Text("again"), {{"complete", true}}}}}}}};
  const base::Error handler_error = base::Error::New("cannot print");
  {
    ASSERT_TRUE(Fake().SetScenario(scenario));
    SubscriptionClient client(Options());
    client.OnError([&](const base::Error& e) { return base::Error::WrapPrefix("callback", e); });
    Seen ignored;  // outlives Run, the only caller of its handler
    ASSERT_TRUE(
        client.Subscribe(kLogs, kLogVars, ignored.Handler([&](size_t) { return handler_error; })));
    auto r = client.Run();
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), handler_error));
    EXPECT_EQ(Connections().size(), 1u);
  }
  ASSERT_TRUE(Fake().SetScenario(scenario));
  SubscriptionClient client(Options());
  std::vector<std::string> reported;
  client.OnError([&](const base::Error& e) {
    reported.push_back(e.text());
    return base::Error();
  });
  Seen seen;
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, seen.Handler([&](size_t n) {
    return n == 1 ? handler_error : base::Error();
  })));
  ASSERT_TRUE(client.Run());
  EXPECT_EQ(seen.items, (std::vector<std::string>{"fails", "again"}));
  EXPECT_EQ(reported, std::vector<std::string>{"cannot print"});
  EXPECT_EQ(Connections().size(), 2u);
}

TEST(SubscriptionClient, AMessageOverTheReadLimitIsAnError) {
  ASSERT_TRUE(Fake().SetScenario(
      {{"subscriptions", {{"appDeployLogs", {{Text(std::string(200, 'x').c_str())}}}}}}));
  auto options = Options();
  options.read_limit = 100;
  SubscriptionClient client(options);
  Seen ignored;  // outlives Run, the only caller of its handler
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, ignored.Handler()));
  auto r = client.Run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "websocket: a message exceeds the read limit of 100 bytes");
}

TEST(SubscriptionClient, ASilentConnectionCountsAsLost) {
  ASSERT_TRUE(Fake().SetScenario(
      {{"subscriptions",
        {{"appDeployLogs",
          {{Text("before"), {{"freeze", true}}}, {Text("after"), {{"complete", true}}}}}}}}));
  auto options = Options();
  options.read_timeout = std::chrono::milliseconds(1000);
  SubscriptionClient client(options);
  Seen seen;
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, seen.Handler()));
  ASSERT_TRUE(client.Run());
  EXPECT_EQ(seen.items, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(Connections().size(), 2u);
}

TEST(SubscriptionClient, SecureWebSocketNeedsATLSPeer) {
  ASSERT_TRUE(Fake().SetScenario({}));
  auto options = Options();
  options.url = "wss" + Fake().WsURL().substr(2);           // the fake speaks plain HTTP
  options.retry_timeout = std::chrono::milliseconds(3000);  // a TLS handshake under load
  SubscriptionClient client(options);
  Seen ignored;  // outlives Run, the only caller of its handler
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, ignored.Handler()));
  auto r = client.Run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("retry timeout, tls 127.0.0.1:")) << r.error().text();
}

TEST(SubscriptionClient, TLSVerifiesTheCertificateChainAndTheHostName) {
  auto started = fakeplatform::FakePlatform::Start(/*tls=*/true);
  ASSERT_TRUE(started) << started.error().text();
  auto& fake = **started;
  ASSERT_TRUE(fake.SetScenario(
      {{"subscriptions", {{"appDeployLogs", {{Text("secure"), {{"complete", true}}}}}}}}));
  std::string port = fake.url().substr(fake.url().rfind(':'));
  std::string cert = fakeplatform::TLSCertificateFile();
  struct Case {
    const char* cert_file;  // nullptr: the system's roots
    std::string host;
    const char* error;  // nullptr: success
  } cases[] = {
      {nullptr, "localhost", "certificate verify failed"},
      {cert.c_str(), "127.0.0.1", "certificate verify failed"},  // not the certificate's name
      {cert.c_str(), "localhost", nullptr},
  };
  for (const auto& c : cases) {
    EnvGuard roots("SSL_CERT_FILE", c.cert_file);
    auto options = Options();
    options.url = "wss://" + c.host + port + "/query";
    options.retry_timeout = std::chrono::milliseconds(3000);  // a TLS handshake under load
    SubscriptionClient client(options);
    Seen seen;
    ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, seen.Handler()));
    auto r = client.Run();
    SCOPED_TRACE(options.url);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(seen.items, std::vector<std::string>{"secure"});
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().text().starts_with("retry timeout, tls ")) << r.error().text();
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    }
  }
}

TEST(SubscriptionClient, CloseFromAnotherTaskEndsRun) {
  ASSERT_TRUE(Fake().SetScenario({{"subscriptions", {{"appDeployLogs", {{Text("held")}}}}}}));
  SubscriptionClient client(Options());
  std::mutex mu;
  std::condition_variable cv;
  bool got = false;
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, [&](const Json&, const base::Error&) {
    std::lock_guard lock(mu);
    got = true;
    cv.notify_all();
    return base::Error();
  }));
  std::thread closer([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return got; });
    client.Close();
  });
  EXPECT_TRUE(client.Run());
  closer.join();
  Json conns = Connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(ClientMessages(conns[0], "stop").size(), 1u);
}

// A peer that takes the connection and never answers the opening handshake.
TEST(SubscriptionClient, CloseEndsRunWhileTheConnectionIsBeingOpened) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  auto options = Options();
  options.url = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/query";
  SubscriptionClient client(options);
  Seen ignored;  // outlives Run, the only caller of its handler
  ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, ignored.Handler()));
  std::mutex mu;
  std::condition_variable cv;
  bool returned = false;
  std::thread runner([&] {
    (void)client.Run();
    std::lock_guard lock(mu);
    returned = true;
    cv.notify_all();
  });
  int accepted = accept(listener, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  // The client is in its handshake once its upgrade request arrives.
  pollfd upgrade{accepted, POLLIN, 0};
  EXPECT_EQ(poll(&upgrade, 1, 10000), 1);
  client.Close();
  bool in_time;
  {
    std::unique_lock lock(mu);
    in_time = cv.wait_for(lock, std::chrono::seconds(10), [&] { return returned; });
  }
  close(accepted);  // ends the handshake, should Run still wait on it
  close(listener);
  runner.join();
  EXPECT_TRUE(in_time) << "Run went on waiting for the handshake after Close";
}

// A WebSocket server of the test's own on loopback that answers each
// connection with a script: at most 64 connections, each held at most until
// the peer goes.
class ScriptedPeer {
 public:
  using Script = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 16);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~ScriptedPeer() {
    stopping_ = true;
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
    for (int fd : fds_) close(fd);
    close(listener_);
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/query"; }
  size_t connections() {
    std::lock_guard lock(mu_);
    return fds_.size();
  }

  // Reads the opening request to its blank line.
  static void ReadRequest(int fd) {
    std::string got;
    char c;
    while (!got.ends_with("\r\n\r\n") && read(fd, &c, 1) == 1) got += c;
  }
  // Accepts the upgrade with the "graphql-ws" subprotocol and hands the
  // WebSocket to `then`.
  static void Upgrade(int fd, const std::function<void(WebSocket&)>& then) {
    if (auto ws = WebSocket::Accept(fd, "graphql-ws")) then(*ws);
  }

 private:
  void Accept() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      fds_.push_back(fd);
      if (fds_.size() > 64) {
        shutdown(fd, SHUT_RDWR);
        continue;
      }
      connections_.emplace_back([this, fd] { script_(fd, stopping_); });
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> connections_;
};

// The pace of a trickling peer: `each` (a byte, a keep-alive) every `step`
// until the peer goes or `each` fails, at most 10 s.
void Trickle(const std::atomic<bool>& stopping, std::chrono::milliseconds step,
             const std::function<bool()>& each) {
  for (int i = 0; i * step < std::chrono::seconds(10) && !stopping; ++i) {
    if (!each()) return;
    std::this_thread::sleep_for(step);
  }
}

SubscriptionOptions ShortBounds(const std::string& url) {
  SubscriptionOptions o;
  o.url = url;
  o.retry_delay = std::chrono::milliseconds(100);
  o.attempt_timeout = std::chrono::milliseconds(300);
  o.retry_timeout = std::chrono::milliseconds(1000);
  return o;
}

// Whatever stalls an attempt (an accepted connection that is never answered,
// an answer trickled a byte at a time, an upgrade never acknowledged) cuts it
// at the attempt's bound, and the attempts give up within the budget.
TEST(SubscriptionClient, EachAttemptIsBounded) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    ScriptedPeer::Script script;
  } cases[] = {
      {"never answered",
       [](int fd, const std::atomic<bool>&) {
         ScriptedPeer::ReadRequest(fd);
         // Held until the client cuts it or the peer shuts it down.
         char c;
         while (read(fd, &c, 1) == 1) {
         }
       }},
      {"answer trickled",
       [](int fd, const std::atomic<bool>& stopping) {
         ScriptedPeer::ReadRequest(fd);
         std::string head = "HTTP/1.1 101 Switching Protocols\r\nX-Slow: ";
         size_t i = 0;
         Trickle(stopping, 20ms, [&] {
           char c = i < head.size() ? head[i++] : 'a';
           return send(fd, &c, 1, MSG_NOSIGNAL) == 1;
         });
       }},
      {"never acknowledged",
       [](int fd, const std::atomic<bool>& stopping) {
         ScriptedPeer::Upgrade(fd, [&](WebSocket& ws) {
           Trickle(stopping, 50ms, [&] { return ws.Write(R"({"type":"ka"})"); });
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    SubscriptionClient client(ShortBounds(peer.url()));
    Seen ignored;  // outlives Run, the only caller of its handler
    ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, ignored.Handler()));
    auto start = std::chrono::steady_clock::now();
    auto r = RunWithin(client, std::chrono::seconds(10));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("retry timeout, websocket 127.0.0.1:"))
        << r.error().text();
    EXPECT_NE(r.error().text().find("not connected and acknowledged within"), std::string::npos)
        << r.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_GE(peer.connections(), 2u);
    EXPECT_TRUE(ignored.items.empty());
  }
}

// Sends `text` whole; false when the client went away.
bool SendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A refused token is not tried again, and the refusal is known by its status
// line and headers: a body trickled, endless or larger than the client reads
// is not waited for.
TEST(SubscriptionClient, AnUpgradeRefusedForItsTokenEndsAtOnce) {
  using namespace std::chrono_literals;
  using Body = std::function<void(int fd, const std::atomic<bool>& stopping)>;
  Body none = [](int, const std::atomic<bool>&) {};
  // A byte each 2 ms.
  Body trickled = [](int fd, const std::atomic<bool>& stopping) {
    std::string rest = std::string(4096, 'b');
    size_t i = 0;
    Trickle(stopping, 2ms, [&] { return i < rest.size() && SendAll(fd, {&rest[i++], 1}); });
  };
  Body endless = [](int fd, const std::atomic<bool>& stopping) {
    std::string chunk = "1000\r\n" + std::string(4096, 'b') + "\r\n";
    while (!stopping && SendAll(fd, chunk)) {
    }
  };
  Body large = [](int fd, const std::atomic<bool>& stopping) {
    std::string piece(64 * 1024, 'b');
    for (int i = 0; i < 9 * 16 && !stopping && SendAll(fd, piece); ++i) {
    }
  };
  struct Case {
    const char* status;
    std::string headers;
    Body body;
    bool trickle_head = false;
  } cases[] = {
      {"401 Unauthorized", "Content-Length: 0\r\nConnection: close\r\n", none},
      {"403 Forbidden", "Content-Length: 0\r\nConnection: close\r\n", none},
      {"401 Unauthorized", "Content-Length: 4096\r\n", trickled, true},
      {"403 Forbidden", "Transfer-Encoding: chunked\r\n", endless},
      {"401 Unauthorized", "Content-Length: 9437184\r\n", large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.headers);
    ScriptedPeer peer([&c](int fd, const std::atomic<bool>& stopping) {
      ScriptedPeer::ReadRequest(fd);
      std::string head = std::string("HTTP/1.1 ") + c.status + "\r\n" + c.headers + "\r\n";
      if (c.trickle_head) {
        size_t i = 0;
        Trickle(stopping, 2ms, [&] { return i < head.size() && SendAll(fd, {&head[i++], 1}); });
      } else if (!SendAll(fd, head)) {
        return;
      }
      c.body(fd, stopping);
    });
    // An attempt may take longer than the run is given: only a refusal read
    // from the head ends it in time.
    auto options = ShortBounds(peer.url());
    options.attempt_timeout = std::chrono::seconds(20);
    options.retry_timeout = std::chrono::seconds(20);
    SubscriptionClient client(options);
    Seen ignored;  // outlives Run, the only caller of its handler
    ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, ignored.Handler()));
    auto r = RunWithin(client, std::chrono::seconds(5));
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), ErrNotAuthorized)) << r.error().text();
    EXPECT_NE(r.error().text().find(std::string("not authorized (") + c.status + ")"),
              std::string::npos)
        << r.error().text();
    EXPECT_EQ(peer.connections(), 1u);
  }
}

// A stream the server never started cannot end as a success: a "complete"
// before the acknowledgement is ignored, and a normal close before the start
// is a stream error.
TEST(SubscriptionClient, NoSuccessWithoutAStartedSubscription) {
  struct Case {
    const char* name;
    std::function<void(WebSocket&)> script;
  } cases[] = {
      {"closed at once", [](WebSocket& ws) { ws.Close(1000); }},
      {"completed before the acknowledgement",
       [](WebSocket& ws) {
         ws.Write(R"({"type":"complete","id":"1"})");
         ws.Close(1000);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(
        [&c](int fd, const std::atomic<bool>&) { ScriptedPeer::Upgrade(fd, c.script); });
    SubscriptionClient client(ShortBounds(peer.url()));
    Seen ignored;  // outlives Run, the only caller of its handler
    ASSERT_TRUE(client.Subscribe(kLogs, kLogVars, ignored.Handler()));
    auto r = RunWithin(client, std::chrono::seconds(10));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "websocket closed before the subscription started");
    EXPECT_EQ(peer.connections(), 1u);
  }
}

}  // namespace
}  // namespace gqlclient
