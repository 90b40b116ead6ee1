// The logs command's run against a fake of its AppService: the entries the
// stream carries, printed as they are received, and why it ended, asked only
// once every entry is out.
#include "cmd/logs/logs.h"

#include <gtest/gtest.h>

#include "cmd/errorhandling/errorhandling.h"
#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::cmd::logs {
namespace {

// Sends all entries and closes the channel before handing it over, so a test needs no second
// thread. As the channel is closed after that, one fake serves one stream.
class FakeLogs : public AppService {
 public:
  std::vector<app::AppDeployLogEntry> entries;
  base::Expected<std::shared_ptr<app::LogChannel>> opened = std::make_shared<app::LogChannel>(8);
  base::Expected<void> ended;
  std::vector<std::string> asked;  // the app of AppDeployLogs
  // Stays false if the result is asked too early or not at all.
  bool drained_when_asked_why = false;

  base::Expected<std::shared_ptr<app::LogChannel>> AppDeployLogs(
      const appident::AppIdentifier& identifier) override {
    // Recorded before the check of opened, so an attempt that fails is counted too.
    asked.push_back(identifier.OrganizationSlug + "/" + identifier.AppSlug);
    if (!opened) return opened;
    channel_ = *opened;
    for (const auto& e : entries) EXPECT_TRUE(channel_->Send(e));
    channel_->Close();
    return opened;
  }
  base::Expected<void> AppDeployLogsResult() override {
    // A channel that still yields an entry here means the reason was asked for before everything
    // had been read.
    drained_when_asked_why = !channel_->TryReceive();
    return ended;
  }

 private:
  // Set when the stream opens, so AppDeployLogsResult may be called only after a successful
  // AppDeployLogs.
  std::shared_ptr<app::LogChannel> channel_;
};

TEST(LogsRun, EntriesThenWhyTheStreamEnded) {
  auto time = app::ParseRFC3339("2024-03-05T10:11:12.5+02:00");
  ASSERT_TRUE(time);
  // The second entry has no time: with timestamps it prints as the dim code, the reset, a blank
  // and its text.
  const std::vector<app::AppDeployLogEntry> two = {{*time, "first"}, {std::nullopt, "second"}};
  const std::string dim = output::DIM, reset = output::RESET;
  struct Case {
    const char* name;
    bool timestamps;
    base::Expected<void> ended;
    std::string printed;
  };
  const Case cases[] = {
      {"text", false, {}, "first\nsecond\n"},
      {"timestamps, the offset kept and the fraction dropped",
       true,
       {},
       dim + "2024-03-05T10:11:12+02:00" + reset + " first\n" + dim + reset + " second\n"},
      {"a stream that failed after its entries", false,
       base::Fail(base::Error::New("platform unreachable")),
       "first\nsecond\n\x1b[31m✕\x1b[0m \x1b[31mError occurred for app \"acme/web\"\x1b[0m\n"
       "\x1b[33mDetails: platform unreachable\n\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    FakeLogs fake;
    fake.entries = two;
    fake.ended = c.ended;
    testutil::CapturedFile out;
    output::SetOutput(out.get());
    appcmd::Factory<AppService> services = [&fake] {
      // The deleter does nothing, because the fake lives on the stack and the shared pointer must
      // not delete it.
      return std::shared_ptr<AppService>(&fake, [](AppService*) {});
    };
    auto result =
        run(services, {.app = {.app_dir = dir.path(), .org_slug = "acme", .app_slug = "web"},
                       .timestamps = c.timestamps});
    output::SetOutput(nullptr);
    EXPECT_EQ(out.Text(), c.printed);
    EXPECT_EQ(fake.asked, std::vector<std::string>{"acme/web"});
    EXPECT_TRUE(fake.drained_when_asked_why);
    EXPECT_EQ(result.has_value(), c.ended.has_value());
    if (!result) {
      // Run hides the stream's own error, which shows only in the printed text compared above.
      EXPECT_TRUE(result.error().same_as(errorhandling::ErrAlreadyPrinted));
    }
  }
}

TEST(LogsRun, AStreamThatDoesNotOpenIsPrintedAndNotFollowed) {
  testutil::TempDir dir;
  FakeLogs fake;
  fake.opened = base::Fail(base::Error::Wrap("access denied: no", app::ErrAccessDenied));
  testutil::CapturedFile out;
  output::SetOutput(out.get());
  // Calls Logs and not run, so the original error can be examined before it is replaced by
  // ErrAlreadyPrinted.
  auto result = Logs(fake, dir.path(), "acme", "web", TextPrinter);
  output::SetOutput(nullptr);
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::Is(result.error(), app::ErrAccessDenied));
  // Position 0 requires the output to begin with this header; what follows it is left open.
  EXPECT_EQ(out.Text().find("\x1b[31m✕\x1b[0m \x1b[31mAccess denied.\x1b[0m\n"), 0u) << out.Text();
  // With no stream opened there is no end to explain, so the fake must not have been asked for
  // one.
  EXPECT_FALSE(fake.drained_when_asked_why);
}

}  // namespace
}  // namespace quorvel::cmd::logs
