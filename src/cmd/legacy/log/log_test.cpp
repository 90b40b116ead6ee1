// The legacy log stream against a fake subscription client: the
// subscription it starts, each message as the line it prints, and the
// messages it cannot read, which end the stream with their error.
#include "cmd/legacy/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakeplatform/fakeplatform.h"
#include "gqlclient/subscription.h"
#include "internal/dir/dir.h"
#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::cmd::legacy::log {
namespace {

// What a fake client saw; it outlives the client, which the stream owns.
struct Seen {
  std::string subscribed;            // the document's first field and the variable
  std::vector<std::string> handled;  // the handler's answer to each message
  bool closed = false;
};

// Hands each of `messages` to the handler in turn, as the client's reading
// task would, and ends the stream at the first error the handler gives.
class FakeSubscriber : public SubscriptionClient {
 public:
  FakeSubscriber(Seen& seen, std::vector<std::string> messages)
      : seen_(seen), messages_(std::move(messages)) {}

  base::Expected<std::string> Subscribe(const std::vector<gqlclient::Field>& record,
                                        const std::vector<gqlclient::SubscriptionVariable>& vars,
                                        gqlclient::MessageHandler handler) override {
    seen_.subscribed = record.at(0).tag + " " + vars.at(0).name + "=" + vars.at(0).value.dump() +
                       ":" + vars.at(0).type;
    handler_ = std::move(handler);
    return std::string("1");
  }
  base::Expected<void> Run() override {
    for (const auto& text : messages_) {
      base::Error err = handler_(fakeplatform::ParseJson(text), {});
      seen_.handled.push_back(err ? err.text() : "ok");
      if (err) return base::Fail(err);
    }
    return {};
  }
  base::Expected<void> Close() override {
    seen_.closed = true;
    return {};
  }

 private:
  Seen& seen_;
  std::vector<std::string> messages_;
  gqlclient::MessageHandler handler_;
};

TEST(LegacyLogStream, EachMessageAsItsLine) {
  struct Case {
    const char* name;
    std::vector<std::string> messages;
    bool timestamps;
    std::string printed;
    std::vector<std::string> handled;
  };
  const Case cases[] = {
      {"messages",
       {R"({"logs":{"time":"2024-03-05T10:11:12.5+02:00","message":"one"}})",
        R"({"logs":{"time":null,"message":"two"}})"},
       false,
       "one\ntwo\n",
       {"ok", "ok"}},
      {"timestamps in the entry's own offset, to the second",
       {R"({"logs":{"time":"2024-03-05T10:11:12.5+02:00","message":"one"}})"},
       true,
       "2024-03-05T10:11:12+02:00 one\n",
       {"ok"}},
      {"an empty message prints nothing",
       {R"({"logs":{"time":null,"message":""}})", R"({"logs":{"message":"after"}})"},
       false,
       "after\n",
       {"ok", "ok"}},
      {"data that is no object ends the stream",
       {R"([1])", R"({"logs":{"message":"never"}})"},
       false,
       "",
       {"decoding logs: expected an object, got [1]"}},
      {"a time that is no time ends the stream",
       {R"({"logs":{"time":"yesterday","message":"x"}})"},
       false,
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    FakeSubscriber client(seen, c.messages);
    testutil::CapturedFile out;
    auto streamed = logsSubscription(client, out.get(), "tool-1", c.timestamps, true);
    EXPECT_EQ(seen.subscribed, "logs(appId: $appId) appId=\"tool-1\":ID");
    EXPECT_EQ(out.Text(), c.printed);
    bool failed = c.handled.empty() || c.handled.back() != "ok";
    EXPECT_EQ(streamed.has_value(), !failed);
    if (!c.handled.empty()) {
      EXPECT_EQ(seen.handled, c.handled);
    } else {
      ASSERT_EQ(seen.handled.size(), 1u);
      EXPECT_TRUE(seen.handled[0].starts_with("decoding time")) << seen.handled[0];
    }
  }
}

// The command's run in an app folder: the tool its ID file names is
// followed on a client of the factory, closed at the end; a folder without
// one makes no client.
TEST(LegacyLog, TheFoldersToolIsFollowed) {
  testutil::TempDir with_id, without;
  testutil::WriteFile(with_id / dir::kAppIDFile, "tool-7");
  char* cwd = getcwd(nullptr, 0);
  int made = 0;
  Seen seen;
  ClientFactory clients = [&]() -> std::unique_ptr<SubscriptionClient> {
    ++made;
    return std::make_unique<FakeSubscriber>(
        seen, std::vector<std::string>{R"({"logs":{"time":null,"message":"hello"}})"});
  };
  testutil::CapturedFile out;
  output::SetOutput(out.get());
  // The run makes the app folder the working directory; each time the test
  // goes back.
  log(clients, {.args = {without.path()}});
  ASSERT_EQ(chdir(cwd), 0);
  std::string refused = out.Text();
  log(clients, {.args = {with_id.path()}});
  ASSERT_EQ(chdir(cwd), 0);
  output::SetOutput(nullptr);
  std::free(cwd);
  EXPECT_NE(refused, "");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(seen.subscribed, "logs(appId: $appId) appId=\"tool-7\":ID");
  EXPECT_TRUE(seen.closed);
}

}  // namespace
}  // namespace quorvel::cmd::legacy::log
