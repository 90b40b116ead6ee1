// The token revoke run against a fake of its TokenRevoker.
#include "cmd/token/revoke/revoke.h"

#include <gtest/gtest.h>

#include "cmd/errorhandling/errorhandling.h"
#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::cmd::token::revoke {
namespace {

namespace service = ::quorvel::token;

// Gives the case's answer to each call and keeps the ids it was asked for, in order.
class FakeRevoker : public TokenRevoker {
 public:
  base::Expected<service::RevokeTokenOutput> answer;
  std::vector<std::string> asked;

  base::Expected<service::RevokeTokenOutput> Revoke(std::string_view id) override {
    asked.emplace_back(id);
    return answer;
  }
};

// Each case checks three things: the exact text printed, the ids that reached the revoker, and
// whether run failed with the already-printed error.
TEST(TokenRevokeRun, EachAnswerOfThePlatform) {
  struct Case {
    const char* name;
    std::string id;
    base::Expected<service::RevokeTokenOutput> answer;
    std::string printed;
  };
  const Case cases[] = {
      {"revoked", "t-1", service::RevokeTokenOutput{"ci", "for CI"},
       "\x1b[32m\x1b[32m✓\x1b[0m\x1b[0m Revoked personal access token \"ci\"\n"},
      {"no id, nothing asked",
       "",
       {},
       "\x1b[31m✕\x1b[0m \x1b[31mMissing token id argument.\x1b[0m\n\x1b[33m\x1b[0m"},
      // Even the token service's access-denied value is an unknown error here.
      {"refused", "t-1", base::Fail(base::Error::Wrap("access denied", service::ErrAccessDenied)),
       "\x1b[31m✕\x1b[0m \x1b[31mSorry! An unexpected error occurred.\x1b[0m\n\x1b[33mDetails: "
       "access "
       "denied\n\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRevoker fake;
    fake.answer = c.answer;
    testutil::CapturedFile out;
    output::SetOutput(out.get());
    RevokerFactory<TokenRevoker> services = [&fake] {
      // The deleter does nothing because the fake is a local variable that the shared_ptr must not
      // destroy.
      return std::shared_ptr<TokenRevoker>(&fake, [](TokenRevoker*) {});
    };
    auto result = run(services, {.id = c.id});
    output::SetOutput(nullptr);
    EXPECT_EQ(out.Text(), c.printed);
    // Comparing the whole list proves the number of calls as well as the id: "t-1" has to give
    // exactly one entry, and an empty id none.
    EXPECT_EQ(fake.asked, c.id.empty() ? std::vector<std::string>{} : std::vector{c.id});
    bool ok = !c.id.empty() && c.answer.has_value();
    EXPECT_EQ(result.has_value(), ok);
    if (!ok) {
      // same_as asks for the already-printed error itself, so returning the fake's own error would
      // fail the test.
      EXPECT_TRUE(result.error().same_as(errorhandling::ErrAlreadyPrinted));
    }
  }
}

}  // namespace
}  // namespace quorvel::cmd::token::revoke
