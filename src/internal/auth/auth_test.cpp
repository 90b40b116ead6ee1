/*
 * Exercises the login code against a scripted HTTP server in a child process and against a
 * keyring, with some tests of plain functions on claims, durations and encodings. A test queues
 * replies for an endpoint, calls the code through the default HTTP client, then compares the value
 * or error text it gets and may read back the requests the server recorded. The replies of one
 * endpoint are used up in the order they were queued, so the calls have to follow that order.
 * Polling takes its pace from a ticker that either fires at once or really waits. Tokens are
 * minted from claims the test writes, which puts time and issuer checks on exact boundaries.
 */
#include "internal/auth/auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/format.h"
#include "http/http.h"
#include "internal/auth/authtest/authtest.h"
#include "internal/keyring/keyring.h"

namespace quorvel::auth {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Serves both as the keyring's tenant and, through Issuer(), as the host that a valid token's
// "iss" must name, so the two cannot drift apart.
constexpr char kTenant[] = "tenant.example.test";

// tests/fakes/identity-provider.mjs, one per test, ended with the test.
class FakeIdentityProvider {
 public:
  // Starts the script under node and blocks until it prints its first line, which is the port it
  // listens on. After that the server is ready, so no test needs to retry its first request.
  FakeIdentityProvider() {
    const char* src = std::getenv("QV_SOURCE_DIR");
    if (src == nullptr) ADD_FAILURE() << "run through ctest";
    std::string script = std::string(src ? src : ".") + "/tests/fakes/identity-provider.mjs";
    int in[2], out[2];
    // "in" carries the parent's end to the child's standard input, "out" the child's standard
    // output back. Index 0 is the reading end of each, index 1 the writing end.
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execlp("node", "node", script.c_str(), nullptr);
      // Reached only when node could not be started. _exit skips the exit handlers and stream
      // buffers copied from the test program, which exit() would run and flush a second time.
      _exit(127);
    }
    // The parent drops the ends that belong to the child. Were out[1] kept open here, a child that
    // died before printing would never give end of file, and the fgets below would hang instead of
    // reporting the failure.
    close(in[0]);
    close(out[1]);
    // Nothing is ever written to this end. It is held open for the life of the fake, so that the
    // child's standard input does not reach its end early.
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[32] = {};
    if (fgets(line, sizeof line, f) == nullptr) ADD_FAILURE() << "the fake did not start";
    fclose(f);
    base_ = "http://127.0.0.1:" + std::string(line, strcspn(line, "\n"));
  }
  ~FakeIdentityProvider() {
    close(stdin_);
    if (pid_ > 0) {  // -1 (fork failed) would signal every process of the user
      // The signal comes first, then the wait: waitpid blocks until the child is gone and reaps
      // it, so no zombie stays behind after each test.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The three endpoints must spell the same paths as path() below, slash at the end included, or a
  // queued reply would sit under an address nobody asks for. The audience and client ID are the
  // values the form checks expect.
  Credentials credentials() const {
    return {"https://api.example.test/", "client-id-1", base_ + "/oauth/device/code/",
            base_ + "/oauth/token/", base_ + "/oauth/revoke/"};
  }

  // Queues a reply for an endpoint ("device", "token" or "revoke").
  void Reply(const std::string& endpoint, int status, const json& body,
             const json& headers = json::object()) {
    // A body given as an object is sent as its JSON; one given as a string is sent as the bare
    // text. That is how the tests send "<html>", a cut-off "{" or numbers too large for a double.
    json item = {
        {"path", path(endpoint)}, {"status", status}, {"body", body}, {"headers", headers}};
    // The script takes a list, so the single reply is wrapped in an array. Each call adds to what
    // is already queued.
    post("/_script", json::array({item}).dump());
  }

  // Returns the requests in the order they arrived. The posts that queue replies are not among
  // them, which lets tests compare exact counts.
  json Requests() {
    http::Request req{.url = base_ + "/_requests"};
    return json::parse(http::DefaultClient().Do(req).value().body);
  }

 private:
  // Any name other than "device" and "token" falls through to the revocation path, so a misspelt
  // name would queue its reply there.
  static std::string path(const std::string& endpoint) {
    if (endpoint == "device") return "/oauth/device/code/";
    if (endpoint == "token") return "/oauth/token/";
    return "/oauth/revoke/";
  }
  void post(const std::string& p, const std::string& body) {
    http::Request req{.method = "POST", .url = base_ + p, .body = body};
    // A fatal assertion leaves only this function, not the test that called it; it also needs a
    // function returning void, which is why this is one.
    ASSERT_EQ(http::DefaultClient().Do(req).value().status, 200);
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  // Scheme, loopback address and port of this instance.
  std::string base_;
};

using authtest::Base64URL;

// Claims are passed as JSON, so a test can leave one out or give it the wrong type.
std::string Mint(const json& claims) { return authtest::MintToken(claims.dump()); }

// Whole seconds since the epoch, fraction cut, the same unit as the "exp", "iat" and "nbf" claims.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The slash at the end is part of the issuer that the login state check compares with.
std::string Issuer() { return std::string("https://") + kTenant + "/"; }

// Fires at once and records what the provider asked of the pace.
class InstantTicker : public Ticker {
 public:
  std::vector<std::chrono::seconds> slow_downs;
  int ticks = 0;
  // The deadline is ignored, so a poll with this ticker ends by a reply, an error or a stop. The
  // tick is counted even when a stop makes it return false.
  bool Wait(std::stop_token stop, std::chrono::steady_clock::time_point) override {
    ++ticks;
    return !stop.stop_requested();
  }
  void SlowDown(std::chrono::seconds by) override { slow_downs.push_back(by); }
};

// Checks both directions of the device code request: the members taken from the reply, and the
// form that was sent.
TEST(DeviceCodeTest, RequestAndReply) {
  FakeIdentityProvider idp;
  // "unknown" holds an empty array on purpose: a member the code does not know must be skipped
  // whatever its type.
  idp.Reply("device", 200,
            {{"device_code", "dc-1"},
             {"user_code", "ABCD-EFGH"},
             {"verification_uri", "https://idp.example.test/activate"},
             {"verification_uri_complete", "https://idp.example.test/activate?user_code=ABCD-EFGH"},
             {"expires_in", 900},
             {"interval", 5},
             {"unknown", [] { return json::array(); }()}});
  auto state = getDeviceCodeState({}, http::DefaultClient(), idp.credentials());
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(state->DeviceCode, "dc-1");
  EXPECT_EQ(state->UserCode, "ABCD-EFGH");
  EXPECT_EQ(state->VerificationURI, "https://idp.example.test/activate?user_code=ABCD-EFGH");
  EXPECT_EQ(state->ExpiresIn, 900);
  // 5 seconds from the provider plus the 3 second margin.
  EXPECT_EQ(state->IntervalDuration(), std::chrono::seconds(8));

  json req = idp.Requests().at(0);
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["contentType"], "application/x-www-form-urlencoded");
  // The whole form is compared as one object, so an extra field fails the test as surely as a
  // missing one.
  EXPECT_EQ(req["form"], json({{"client_id", "client-id-1"},
                               {"scope", "openid profile offline_access email"},
                               {"audience", "https://api.example.test/"}}));

  // Without the complete form, the plain address is the one to open.
  idp.Reply("device", 200, {{"device_code", "dc"}, {"verification_uri", "https://x.test/a"}});
  // The second reply also lacks the user code, interval and lifetime; missing members are not an
  // error.
  EXPECT_EQ(
      getDeviceCodeState({}, http::DefaultClient(), idp.credentials()).value().VerificationURI,
      "https://x.test/a");
}

// Each reply queued here is used by one of the calls below in turn: a refusal, a body that is not
// JSON, and a member of the wrong type.
TEST(DeviceCodeTest, Failures) {
  FakeIdentityProvider idp;
  idp.Reply("device", 403, R"({"error":"unauthorized_client"})");
  idp.Reply("device", 200, "<html>");
  // The number is sent as a string. It must be refused by name, not converted.
  idp.Reply("device", 200, {{"interval", "5"}});
  auto creds = idp.credentials();
  EXPECT_EQ(getDeviceCodeState({}, http::DefaultClient(), creds).error().text(),
            R"(received a 403 response: {"error":"unauthorized_client"})");
  EXPECT_EQ(getDeviceCodeState({}, http::DefaultClient(), creds).error().text(),
            "failed to decode the response: the reply is not valid JSON");
  EXPECT_EQ(getDeviceCodeState({}, http::DefaultClient(), creds).error().text(),
            "failed to decode the response: member \"interval\" is not a whole number");
  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails at
  // once without leaving the machine. Only the start of the text is compared, as the rest comes
  // from the transport.
  creds.DeviceCodeEndpoint = "http://127.0.0.1:1/oauth/device/code/";
  EXPECT_THAT(getDeviceCodeState({}, http::DefaultClient(), creds).error().text(),
              HasSubstr("failed to send the request: "));
}

// The sum is bounded from below: 0 + 3 = 3, -2 + 3 = 1, while -100 + 3 = -97 is raised to 1, so a
// hostile or broken interval cannot turn polling into a busy loop.
TEST(DeviceCodeTest, IntervalDurationIsIntervalPlusThreeAndNeverBelowOneSecond) {
  for (auto [interval, seconds] :
       std::vector<std::pair<int64_t, int64_t>>{{5, 8}, {0, 3}, {-2, 1}, {-100, 1}}) {
    DeviceCodeState s;
    s.Interval = interval;
    EXPECT_EQ(s.IntervalDuration(), std::chrono::seconds(seconds)) << interval;
  }
}

// Walks the polling loop through its two "not yet" answers and a success. Both arrive with status
// 400, so the loop has to read the error code in the body before it treats the status as a
// refusal.
TEST(PollTest, PendingAndSlowDownKeepWaitingUntilSuccess) {
  FakeIdentityProvider idp;
  std::string access = Mint({{"iss", Issuer()}, {"exp", Now() + 3600}});
  idp.Reply("token", 400, {{"error", "authorization_pending"}, {"error_description", "wait"}});
  idp.Reply("token", 400, {{"error", "slow_down"}, {"error_description", "too fast"}});
  // The null "error" must count as no error at all, although the member is present.
  idp.Reply("token", 200,
            {{"access_token", access},
             {"id_token", "id-1"},
             {"refresh_token", "rt-1"},
             {"expires_in", 86400},
             {"token_type", "Bearer"},
             {"error", nullptr}});
  InstantTicker ticker;
  const std::string device_code = "a b&c=d+e%f";  // survives form encoding
  // Taken before the call, so an expiry counted from any later clock reading cannot fall below
  // this plus 86400 seconds.
  auto before = std::chrono::system_clock::now();
  auto result =
      waitUntilUserLogsIn({}, http::DefaultClient(), ticker, device_code, idp.credentials());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->AccessToken, access);
  EXPECT_EQ(result->RefreshToken, "rt-1");
  EXPECT_EQ(result->IDToken, "id-1");
  EXPECT_GE(result->ExpiresAt, before + std::chrono::seconds(86400));
  // One tick for each of the three requests: the loop waits before every poll, the first included.
  EXPECT_EQ(ticker.ticks, 3);
  // Only "slow_down" lengthens the period, and by 5 seconds once; "authorization_pending" leaves
  // it alone.
  EXPECT_EQ(ticker.slow_downs, std::vector<std::chrono::seconds>{std::chrono::seconds(5)});
  json requests = idp.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["form"],
            json({{"client_id", "client-id-1"},
                  {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                  {"device_code", device_code}}));
}

// A refusal's body is read whole (within the reply's bound), since its JSON
// decides; only an error text quotes just its head.
TEST(PollTest, RefusalsLongerThanAnExcerptAreReadWhole) {
  FakeIdentityProvider idp;
  // Three times the length an error text quotes, so cutting the body there would leave JSON that
  // no longer parses.
  const std::string long_text(3 * http::kExcerptBytes, 'w');
  idp.Reply("token", 400, {{"error", "authorization_pending"}, {"error_description", long_text}});
  idp.Reply("token", 400, {{"error", "slow_down"}, {"error_description", long_text}});
  idp.Reply("token", 200, {{"access_token", Mint({{"iss", Issuer()}, {"exp", Now() + 3600}})}});
  idp.Reply("revoke", 400, {{"error", "invalid_client"}, {"error_description", long_text}});
  InstantTicker ticker;
  auto result = waitUntilUserLogsIn({}, http::DefaultClient(), ticker, "dc", idp.credentials());
  ASSERT_TRUE(result) << result.error().text();
  // Three ticks show that both long refusals were understood as "keep waiting" and did not end the
  // poll.
  EXPECT_EQ(ticker.ticks, 3);
  auto revoked = revokeRefreshToken(http::DefaultClient(), "rt", idp.credentials());
  ASSERT_FALSE(revoked);
  // The error must be the very value ErrInvalidClient. A body cut short would not give up its
  // "error" member.
  EXPECT_TRUE(revoked.error().same_as(ErrInvalidClient)) << revoked.error().text();
}

TEST(PollTest, ExpiryTimeOfAnyLifetimeTheProviderSends) {
  // A lifetime in seconds beyond what the clock holds must not wrap around
  // into the past.
  FakeIdentityProvider idp;
  std::string access = Mint({{"iss", Issuer()}, {"exp", Now() + 3600}});
  // As text: the fake's JSON numbers are doubles.
  idp.Reply("token", 200,
            R"({"access_token":")" + access + R"(","expires_in":9223372036854775807})");
  InstantTicker ticker;
  auto before = std::chrono::system_clock::now();
  auto r = waitUntilUserLogsIn({}, http::DefaultClient(), ticker, "dc", idp.credentials());
  ASSERT_TRUE(r) << r.error().text();
  // The value sent is the largest signed 64-bit number of seconds, which a clock counting in
  // nanoseconds cannot hold. The exact limit it is held to is left open; the test asks only for a
  // time more than a year ahead.
  EXPECT_GT(r->ExpiresAt, before + std::chrono::hours(24 * 365));
}

// Each case gives one reply that must end the poll with an error at its first tick.
TEST(PollTest, WhatEndsTheWait) {
  struct Case {
    const char* name;
    int status;
    json body;
    std::string error;
  };
  // The text is chosen in steps: the description when there is one, else the error code, else a
  // fixed sentence when the code is empty. An "error" outweighs both status 200 and an access
  // token beside it. The lifetime in the 64-bit case is 2^64 - 1, past the signed range, and is
  // refused instead of clamped. "SECRET.not-a-jwt" has only two parts, so a login is not accepted
  // with a token that cannot be read.
  std::vector<Case> cases = {
      {"expired",
       400,
       {{"error", "expired_token"}, {"error_description", "code expired"}},
       "code expired"},
      {"denied",
       403,
       {{"error", "access_denied"}, {"error_description", "User cancelled"}},
       "User cancelled"},
      {"error with status 200",
       200,
       {{"error", "server_error"}, {"access_token", "x"}},
       "server_error"},
      {"empty error", 200, {{"error", ""}}, "the identity provider refused the login"},
      {"not JSON", 200, "access_token=SECRET",
       "cannot decode response: the reply is not valid JSON"},
      {"lifetime beyond 64 bits", 200, R"({"access_token":"x","expires_in":18446744073709551615})",
       "cannot decode response: member \"expires_in\" is out of range"},
      {"accepted but not a JWT",
       200,
       {{"access_token", "SECRET.not-a-jwt"}, {"refresh_token", "r"}},
       "token does not have three parts"},
  };
  for (const Case& c : cases) {
    // A fresh provider for each case keeps a reply that went unused from answering the next one.
    FakeIdentityProvider idp;
    idp.Reply("token", c.status, c.body);
    InstantTicker ticker;
    auto r = waitUntilUserLogsIn({}, http::DefaultClient(), ticker, "dc", idp.credentials());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
    // Two of the bodies carry this word where a token would be. Neither a decoding error nor a
    // token error may quote it.
    EXPECT_THAT(r.error().text(), Not(HasSubstr("SECRET"))) << c.name;
  }
}

TEST(PollTest, TransportErrorAndStop) {
  InstantTicker ticker;
  // Only the token endpoint is set, since polling asks for no other.
  Credentials creds{.OauthTokenEndpoint = "http://127.0.0.1:1/oauth/token/"};
  EXPECT_THAT(waitUntilUserLogsIn({}, http::DefaultClient(), ticker, "dc", creds).error().text(),
              HasSubstr("cannot get device code: "));

  // A stop ends the wait for the next tick at once: it comes once the wait
  // has begun.
  struct SaysWhenWaiting : IntervalTicker {
    using IntervalTicker::IntervalTicker;
    bool Wait(std::stop_token stop, std::chrono::steady_clock::time_point until) override {
      // The exchange lets only the first call fulfil the promise; setting it a second time would
      // throw.
      if (!told.exchange(true)) waiting.set_value();
      return IntervalTicker::Wait(stop, until);
    }
    std::atomic<bool> told{false};
    std::promise<void> waiting;
  } slow(std::chrono::hours(1));
  std::stop_source stop;
  std::jthread stopper([&] {
    // The limit keeps the test from hanging: if polling never reaches its wait, this fails after
    // 10 seconds and the stop is still requested.
    EXPECT_EQ(slow.waiting.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    stop.request_stop();
  });
  // The period is an hour, so only the stop can end this wait soon. The endpoint is unreachable as
  // well: had a poll been sent after the stop, a transport error would come back instead of
  // ErrCanceled.
  auto r = waitUntilUserLogsIn(stop.get_token(), http::DefaultClient(), slow, "dc", creds);
  EXPECT_TRUE(base::Is(r.error(), ErrCanceled));
}

TEST(PollTest, IntervalTickerPacesAndSlowsDown) {
  auto start = std::chrono::steady_clock::now();
  // Made after "start" is read, so the lower bounds below hold however long the construction
  // takes.
  IntervalTicker ticker(std::chrono::milliseconds(100));
  constexpr auto kNever = std::chrono::steady_clock::time_point::max();
  ASSERT_TRUE(ticker.Wait({}, kNever));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  ticker.SlowDown(std::chrono::seconds(1));
  ASSERT_TRUE(ticker.Wait({}, kNever));
  // The first tick falls at 100 ms; the period then grows to 1100 ms, which puts the second at
  // 1200 ms or later. Only lower bounds are checked, because a busy machine may be late but never
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
}

TEST(PollTest, TheWaitEndsWhenTheDeviceCodeExpires) {
  // A provider that answers "authorization_pending" for ever, polled often
  // or once an hour.
  FakeIdentityProvider idp;
  // Enough for the fast round: 300 ms at one poll every 20 ms makes at most 15 requests. The
  // hourly round should send none.
  for (int i = 0; i < 40; ++i) {
    idp.Reply("token", 400, {{"error", "authorization_pending"}});
  }
  // The short period tests the deadline between polls. The long one tests that a wait is cut off
  // at the deadline and does not run on to a tick an hour away.
  for (auto period : {std::chrono::milliseconds(20), std::chrono::milliseconds(3600000)}) {
    IntervalTicker ticker(period);
    auto start = std::chrono::steady_clock::now();
    auto r = waitUntilUserLogsIn({}, http::DefaultClient(), ticker, "dc", idp.credentials(),
                                 start + std::chrono::milliseconds(300));
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), ErrDeviceCodeExpired)) << r.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  // A positive lifetime is kept, zero and negative ones give 15 minutes (900), and 2^60 seconds is
  // held to one day (86400).
  for (auto [expires_in, seconds] : std::initializer_list<std::pair<int64_t, int64_t>>{
           {600, 600}, {0, 900}, {-5, 900}, {int64_t{1} << 60, 86400}}) {
    EXPECT_EQ(DeviceCodeState{.ExpiresIn = expires_in}.ExpiryDuration().count(), seconds);
  }
}

// The provider's replies are read within bounds: their size, their JSON,
// the part of a refusal that an error quotes.
TEST(DeviceCodeTest, RepliesBeyondTheBounds) {
  // Grows to at least the limit and is then closed properly, so the body is valid JSON only a few
  // bytes too large. Its size alone can be the reason for refusing it.
  std::string wide = "{\"x\":[";
  while (wide.size() < kMaxReply) wide += "{},";
  wide += "{}]}";
  // 600 arrays inside one object nest 601 levels deep, past the 512 allowed, in a body of little
  // more than a kilobyte.
  std::string deep = "{\"x\":" + std::string(600, '[') + std::string(600, ']') + "}";
  std::string refusal(100000, 'e');
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;  // a part of the text
  } cases[] = {
      {"larger than a reply may be", 200, wide, "the reply is larger than 1048576 bytes"},
      {"nested too deep", 200, deep,
       "failed to decode the response: JSON nests deeper than 512 levels"},
      {"a long refusal", 500, refusal,
       "received a 500 response: " + std::string(http::kExcerptBytes, 'e') + "… (100000 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIdentityProvider idp;
    idp.Reply("device", c.status, c.body);
    auto r = getDeviceCodeState({}, http::DefaultClient(), idp.credentials());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text(), HasSubstr(c.error));
    // Bounds the whole text, so that a body of 100000 bytes cannot end up in an error message.
    EXPECT_LT(r.error().text().size(), 5000u);
  }
}

// Five replies for five calls in the same order: a plain success, a rotated refresh token, a
// success without an access token, a refusal and broken JSON.
TEST(RefreshTest, Replies) {
  FakeIdentityProvider idp;
  idp.Reply("token", 200,
            {{"access_token", "new-at"}, {"expires_in", 60}, {"token_type", "Bearer"}});
  idp.Reply("token", 200, {{"access_token", "at-2"}, {"refresh_token", "rotated-rt"}});
  idp.Reply("token", 200, {{"token_type", "Bearer"}});
  idp.Reply("token", 403,
            R"({"error":"invalid_grant","error_description":"Unknown or invalid refresh token."})");
  idp.Reply("token", 200, "{");
  auto creds = idp.credentials();

  auto r = refreshAccessToken(http::DefaultClient(), "rt-0", creds);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->AccessToken, "new-at");
  // An empty string is how the caller learns that the old refresh token stays in use. Storing it
  // without a check would wipe the good one.
  EXPECT_EQ(r->RefreshToken, "");
  EXPECT_EQ(r->ExpiresIn, 60);
  EXPECT_EQ(idp.Requests().at(0)["form"], json({{"grant_type", "refresh_token"},
                                                {"client_id", "client-id-1"},
                                                {"refresh_token", "rt-0"}}));

  EXPECT_EQ(refreshAccessToken(http::DefaultClient(), "rt-0", creds).value().RefreshToken,
            "rotated-rt");
  // Status 200 is not enough: without an access token the refresh has failed.
  EXPECT_EQ(
      refreshAccessToken(http::DefaultClient(), "rt-0", creds).error().text(),
      "cannot get a new access token from the refresh token: the reply holds no access token");
  EXPECT_EQ(refreshAccessToken(http::DefaultClient(), "rt-0", creds).error().text(),
            "cannot get a new access token from the refresh token: "
            R"({"error":"invalid_grant","error_description":"Unknown or invalid refresh token."})");
  EXPECT_EQ(refreshAccessToken(http::DefaultClient(), "rt-0", creds).error().text(),
            "cannot decode response: the reply is not valid JSON");
  creds.OauthTokenEndpoint = "http://127.0.0.1:1/";
  EXPECT_THAT(refreshAccessToken(http::DefaultClient(), "rt-0", creds).error().text(),
              HasSubstr("cannot get a new access token from the refresh token: "));
}

// The error code in the body picks the error value; a code that is not known, or a body without
// one, gives ErrUnexpected. On success the body is not parsed, so plain text is accepted.
TEST(RevokeTest, Replies) {
  struct Case {
    int status;
    json body;
    base::Error want;  // empty: success
  };
  std::vector<Case> cases = {
      {200, "anything at all", {}},
      {400, {{"error", "invalid_client"}}, ErrInvalidClient},
      {400, {{"error", "invalid_request"}, {"error_description", "x"}}, ErrInvalidRequest},
      {400, {{"error", "unsupported_token_type"}}, ErrUnexpected},
      {503, json::object(), ErrUnexpected},
  };
  FakeIdentityProvider idp;
  // All replies are queued before the first call, and the loop after it goes through the cases in
  // the same order, so each case meets its own reply.
  for (const Case& c : cases) idp.Reply("revoke", c.status, c.body);
  for (const Case& c : cases) {
    auto r = revokeRefreshToken(http::DefaultClient(), "rt-9", idp.credentials());
    // A default-made error is false and stands for success here.
    if (!c.want) {
      EXPECT_TRUE(r) << c.status;
    } else {
      ASSERT_FALSE(r) << c.status;
      EXPECT_TRUE(r.error().same_as(c.want)) << c.status << " " << r.error().text();
    }
  }
  EXPECT_EQ(idp.Requests().at(0)["form"], json({{"client_id", "client-id-1"}, {"token", "rt-9"}}));
}

// A redirect would hand the refresh token or the device code to another
// host, over plain http, and store that host's answer as the access token.
TEST(RedirectTest, NoRequestToTheProviderFollowsARedirect) {
  // "idp" sends the redirects and "other" is where they point.
  FakeIdentityProvider idp, other;
  auto creds = idp.credentials();
  const Credentials elsewhere = other.credentials();
  const std::string issued = Mint({{"iss", Issuer()}, {"exp", Now() + 600}});
  for (const char* endpoint : {"device", "token", "revoke"}) {
    // The target would answer every endpoint with a usable reply. A redirect that was followed
    // would then look like a success and not fail by chance.
    other.Reply(endpoint, 200, {{"access_token", issued}, {"device_code", "dc"}});
  }
  // Builds the expected text, which names the address that was asked and not the one in Location.
  auto refused = [](long status, const std::string& url) {
    return base::Format("Post %q: the reply is a redirect (status %d), which is not followed", url,
                        status);
  };
  idp.Reply("device", 307, "", {{"Location", elsewhere.DeviceCodeEndpoint}});
  EXPECT_EQ(getDeviceCodeState({}, http::DefaultClient(), creds).error().text(),
            "failed to send the request: " + refused(307, creds.DeviceCodeEndpoint));

  idp.Reply("token", 307, "", {{"Location", elsewhere.OauthTokenEndpoint}});
  InstantTicker ticker;
  EXPECT_EQ(waitUntilUserLogsIn({}, http::DefaultClient(), ticker, "dc", creds).error().text(),
            "cannot get device code: " + refused(307, creds.OauthTokenEndpoint));

  // Both kinds matter: clients commonly turn a POST into a GET after 302, while 307 keeps the
  // method and sends the body, here with the refresh token, again.
  for (int status : {302, 307}) {
    idp.Reply("token", status, "", {{"Location", elsewhere.OauthTokenEndpoint}});
    EXPECT_EQ(refreshAccessToken(http::DefaultClient(), "rt-secret", creds).error().text(),
              "cannot get a new access token from the refresh token: " +
                  refused(status, creds.OauthTokenEndpoint));
  }

  idp.Reply("revoke", 308, "", {{"Location", elsewhere.RevokeTokenEndpoint}});
  EXPECT_EQ(revokeRefreshToken(http::DefaultClient(), "rt-secret", creds).error().text(),
            refused(308, creds.RevokeTokenEndpoint));

  // One device request, one poll, two refreshes and one revocation. The empty list below is the
  // stronger check: the other host was never contacted.
  EXPECT_EQ(idp.Requests().size(), 5u);
  EXPECT_EQ(other.Requests(), json::array());
}

TEST(LoginStateTest, ClaimChecksInOrder) {
  // The time is passed in, so a boundary such as "exp equal to now" is exact and does not depend
  // on when the test runs.
  const int64_t now = 1'800'000'000;
  struct Case {
    const char* name;
    std::string token;
    base::Error want;  // empty: valid
  };
  // Lays the given claims over a valid set. claims({}) passes null, not an empty object, and
  // update() would throw on it, hence the test for an object. The defaults hang on the fixed
  // "now"; the check against the real clock further down sets "iat" to 0, since this "iat" could
  // still lie in that clock's future and be refused before the expiry is looked at.
  auto claims = [&](json extra) {
    json j = {{"iss", Issuer()}, {"iat", now - 10}, {"exp", now + 3600}, {"nbf", now - 10}};
    if (extra.is_object()) j.update(extra);
    return Mint(j);
  };
  // The pairs of faults fix the order: "iat" is judged before "exp", and "exp" before "nbf". A
  // token is expired from the second "exp" names, so exp = now already fails, and now + 0.9 is cut
  // to now and fails too. "iat" and "nbf" equal to now would pass that reading; one second later
  // fails. Zero counts as absent.
  std::vector<Case> cases = {
      {"valid", claims({}), {}},
      {"empty", "", ErrUserNotLoggedIn},
      {"three parts that do not decode", "a.b.c", ErrInvalidToken},
      {"payload not JSON", Base64URL("{}") + "." + Base64URL("nope") + ".", ErrInvalidToken},
      {"time claim of the wrong type", claims({{"exp", "tomorrow"}}), ErrInvalidToken},
      {"issued in the future", claims({{"iat", now + 1}}), ErrInvalidToken},
      {"issued in the future and expired", claims({{"iat", now + 1}, {"exp", now - 1}}),
       ErrInvalidToken},
      {"exp equal to now", claims({{"exp", now}}), ErrExpiredToken},
      {"exp passed, fraction cut", claims({{"exp", now + 0.9}}), ErrExpiredToken},
      {"expired before not-yet-valid", claims({{"exp", now - 1}, {"nbf", now + 5}}),
       ErrExpiredToken},
      {"not before", claims({{"nbf", now + 1}}), ErrNotBeforeNotSatisfied},
      {"no issuer", Mint({{"exp", now + 60}}), ErrIssuerMissing},
      {"another tenant", claims({{"iss", "https://other.example.test/"}}), ErrIssuerMismatch},
      {"zero times are skipped", claims({{"iat", 0}, {"exp", 0}, {"nbf", 0}}), {}},
      {"times may be missing", Mint({{"iss", Issuer()}}), {}},
  };
  for (const Case& c : cases) {
    User user{c.token, "rt", kTenant};
    auto r = user.CheckAuthenticationStatus(now);
    if (!c.want) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.name;
      // Identity is compared, not text, because callers tell the login states apart by these
      // values.
      EXPECT_TRUE(r.error().same_as(c.want)) << c.name << ": " << r.error().text();
    }
  }
  EXPECT_EQ(ErrIssuerMissing.text(), R"("iss" not satisfied: claim "iss" does not exist)");
  EXPECT_EQ(ErrIssuerMismatch.text(), R"("iss" not satisfied: values do not match)");

  // Against the clock: a token expiring this very second is expired.
  EXPECT_TRUE(base::Is(
      User{claims({{"iat", 0}, {"exp", Now()}}), "rt", kTenant}.CheckAuthenticationStatus().error(),
      ErrExpiredToken));
  // No user at all gives the same error as a user with an empty access token.
  EXPECT_TRUE(base::Is(CheckAuthenticationStatus(std::nullopt).error(), ErrUserNotLoggedIn));
}

// Answers a narrower question than CheckAuthenticationStatus. A token that cannot be decoded is
// not called expired, while one without "exp" is, although the status check accepts a missing
// "exp".
TEST(LoginStateTest, HasExpiredToken) {
  EXPECT_FALSE(User{"not a token"}.HasExpiredToken());
  EXPECT_TRUE(User{Mint({{"iss", Issuer()}})}.HasExpiredToken());
  EXPECT_TRUE(User{Mint({{"exp", Now() - 5}})}.HasExpiredToken());
  EXPECT_FALSE(User{Mint({{"exp", Now() + 60}})}.HasExpiredToken());
}

TEST(JWTTest, Base64URL) {
  // Lengths 0 to 4 cover each remainder of the three-byte groups. The last string is given its
  // length because it holds a zero byte, at which a plain literal would end.
  for (std::string s : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                        std::string("\xff\xfe\x00\x01", 4)}) {
    EXPECT_EQ(DecodeBase64URL(Base64URL(s)).value(), s);
  }
  // Both characters special to this alphabet occur. The values 62, 63 and 60 make 18 bits: two
  // whole bytes, fb and ff, and two spare zero bits.
  EXPECT_EQ(DecodeBase64URL("-_8").value(), "\xfb\xff");
  // "+" belongs to the ordinary Base64 alphabet and is refused.
  EXPECT_FALSE(DecodeBase64URL("a+b"));
  // Five characters leave one over after a group of four, and its 6 bits cannot fill a byte.
  EXPECT_FALSE(DecodeBase64URL("abcde"));
}

// The keyring (the test program runs in a throw-away one).
TEST(KeyringUserTest, AUserNeedsBothTokens) {
  auto authn = NewTenantAuthenticator(kTenant, "c", "https://a.test/");
  // Needs a keyring that holds no tokens for kTenant yet.
  EXPECT_FALSE(authn.GetLoggedInUserFromKeyring());
  ASSERT_TRUE(authn.StoreAccessToken("at"));
  EXPECT_FALSE(authn.GetLoggedInUserFromKeyring()) << "access token alone";
  ASSERT_TRUE(authn.StoreRefreshToken("rt"));
  auto user = authn.GetLoggedInUserFromKeyring();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->AccessToken, "at");
  EXPECT_EQ(user->RefreshToken, "rt");
  EXPECT_EQ(user->Tenant, kTenant);
  // Entries are kept per tenant, so another name must not find these tokens.
  EXPECT_FALSE(getLoggedInUserFromKeyring("other.example.test"));
  ASSERT_TRUE(authn.RemoveLoggedInUserFromKeyring());
  EXPECT_FALSE(authn.GetLoggedInUserFromKeyring());
  // Asked of the keyring directly: a missing access token alone would already make the user
  // disappear, and the refresh token could stay behind unnoticed.
  EXPECT_TRUE(base::Is(keyring::GetRefreshToken(kTenant).error(), keyring::ErrNotFound));
}

// The authenticator's own operations, on local endpoints and the keyring.
TEST(AuthenticatorTest, DeviceFlowThroughTheAuthenticator) {
  FakeIdentityProvider idp;
  TenantAuthenticator authn(kTenant, idp.credentials());
  // An interval of -2 gives the shortest period the ticker allows, 1 second.
  idp.Reply("device", 200, {{"device_code", "dc-7"}, {"user_code", "U"}, {"interval", -2}});
  std::string access = Mint({{"iss", Issuer()}, {"exp", Now() + 3600}});
  // Polling and refreshing share the token endpoint, so its three replies form one queue: two go
  // to the poll and the third to the refresh.
  idp.Reply("token", 400, {{"error", "authorization_pending"}});
  idp.Reply("token", 200, {{"access_token", access}, {"refresh_token", "rt-7"}});
  idp.Reply("token", 200, {{"access_token", "at-8"}});
  idp.Reply("revoke", 200, "");

  auto state = authn.GetDeviceCode({}, http::DefaultClient());
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(state->IntervalDuration(), std::chrono::seconds(1));
  auto result = authn.WaitUntilUserLogsIn({}, http::DefaultClient(), *state);
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_TRUE(authn.StoreAccessToken(result->AccessToken));
  ASSERT_TRUE(authn.StoreRefreshToken(result->RefreshToken));
  auto user = authn.GetLoggedInUserFromKeyring();
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->CheckAuthenticationStatus());
  EXPECT_EQ(
      authn.RegenerateAccessToken(http::DefaultClient(), user->RefreshToken).value().AccessToken,
      "at-8");
  EXPECT_TRUE(authn.RevokeRefreshToken(http::DefaultClient(), user->RefreshToken));

  json requests = idp.Requests();
  // One device request, two polls, the refresh and the revocation, at indexes 0 to 4 in that
  // order.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[1]["form"]["device_code"], "dc-7");
  EXPECT_EQ(requests[3]["form"]["refresh_token"], "rt-7");
  EXPECT_EQ(requests[4]["path"], "/oauth/revoke/");
}

// The addresses are compared in full, because the slash at the end of each path is part of it. The
// tool's own settings are checked only for a tenant and for a client ID of 32 characters.
TEST(AuthenticatorTest, EndpointsFromTheDomain) {
  auto a = NewTenantAuthenticator("idp.example.test", "cid", "https://api.example.test/");
  EXPECT_EQ(a.tenant(), "idp.example.test");
  EXPECT_EQ(a.credentials().ClientID, "cid");
  EXPECT_EQ(a.credentials().Audience, "https://api.example.test/");
  EXPECT_EQ(a.credentials().DeviceCodeEndpoint, "https://idp.example.test/oauth/device/code/");
  EXPECT_EQ(a.credentials().OauthTokenEndpoint, "https://idp.example.test/oauth/token/");
  EXPECT_EQ(a.credentials().RevokeTokenEndpoint, "https://idp.example.test/oauth/revoke/");
  EXPECT_FALSE(QuorvelTenantAuthenticator().tenant().empty());
  EXPECT_EQ(QuorvelTenantAuthenticator().credentials().ClientID.size(), 32u);
}

TEST(OpenURLTest, OnlyWebAddressesReachTheOpenerAsOneArgument) {
  namespace fs = std::filesystem;
  // The process ID in the name keeps test programs running side by side out of each other's
  // directory.
  fs::path dir = fs::temp_directory_path() / ("qv-open-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path log = dir / "args";
  {
    std::ofstream opener(dir / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << log.string() << "'\n"
           << "case \"$1\" in *fail*) exit 3;; esac\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string old_path = std::getenv("PATH");
  setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);

  // A shell would split this at "&" and ";" and run the touch command. Arriving unchanged as a
  // single argument shows that no shell was involved.
  const std::string tricky = "https://idp.test/activate?code=A&x=$(touch pwned);`id` 'q'";
  ASSERT_TRUE(OpenURL(tricky));
  std::ifstream in(log);
  std::string count, arg;
  std::getline(in, count);
  std::getline(in, arg);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(arg, tricky);
  EXPECT_FALSE(fs::exists("pwned"));

  // The scheme is matched without regard to case, and the opener's exit status comes back in the
  // error.
  EXPECT_EQ(OpenURL("HTTP://idp.test/fail").error().text(), "xdg-open exited with status 3");
  // Clears the record of the earlier runs, so a log file found after the loop can only come from a
  // refused address.
  fs::remove(log);
  // "-help" could be read as an option by the opener, and "httpx" checks that the scheme is
  // matched whole and not by its first letters.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "-help", "", "httpx://a"}) {
    auto r = OpenURL(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().text(), HasSubstr("not an http or https address")) << bad;
  }
  EXPECT_FALSE(fs::exists(log)) << "the opener ran for a refused address";

  setenv("PATH", dir.string().c_str(), 1);
  fs::remove(dir / "xdg-open");
  EXPECT_THAT(OpenURL("https://a.test/").error().text(), HasSubstr("cannot start xdg-open"));
  // Put back for whatever runs later in this process; the fake provider, for one, finds node
  // through PATH.
  setenv("PATH", old_path.c_str(), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::auth
