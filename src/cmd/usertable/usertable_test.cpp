// The listing commands' shared step on the real keyring (each case runs in
// a throw-away one of its own): the login message without a stored user, the
// table with one, and a failed query given back with nothing more printed.
#include "cmd/usertable/usertable.h"

#include <gtest/gtest.h>

#include "internal/auth/authtest/authtest.h"
#include "internal/keyring/keyring.h"
#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::cmd::usertable {
namespace {

class PrintForUserTest : public ::testing::Test {
 protected:
  void StoreUser() {
    // Any stored pair is a user here; the pre-run check looks at the token.
    ASSERT_TRUE(keyring::StoreAccessToken(
        authenticator_.tenant(), auth::authtest::TokenExpiringIn(authenticator_.tenant(), -60)));
    ASSERT_TRUE(keyring::StoreRefreshToken(authenticator_.tenant(), "rt"));
  }

  // What PrintForUser prints and gives, and how often it queried.
  std::string Print(base::Expected<void>& result, int& queried, bool query_fails = false) {
    testutil::CapturedFile out;
    output::SetOutput(out.get());
    result = PrintForUser(authenticator_, [&]() -> base::Expected<term::Table> {
      ++queried;
      if (query_fails) return base::Fail(base::Error::New("the platform is down"));
      term::Table table = output::NewTable({"Name"});
      table.Row({"acme"});
      return table;
    });
    output::SetOutput(nullptr);
    return out.Text();
  }

  auth::TenantAuthenticator& authenticator_ = auth::QuorvelTenantAuthenticator();
};

TEST_F(PrintForUserTest, WithoutAStoredUserTheLoginMessageAndNoQuery) {
  base::Expected<void> result;
  int queried = 0;
  EXPECT_EQ(Print(result, queried),
            "\x1b[31m✕\x1b[0m \x1b[31mCommand requires login.\x1b[0m\n\x1b[33mUse \"quorvel "
            "login\" to login or sign up.\n\x1b[0m");
  EXPECT_TRUE(result);  // the command still ends with status 0
  EXPECT_EQ(queried, 0);
}

TEST_F(PrintForUserTest, AStoredUserSeesTheTable) {
  StoreUser();
  base::Expected<void> result;
  int queried = 0;
  std::string printed = Print(result, queried);
  EXPECT_TRUE(result);
  EXPECT_EQ(queried, 1);
  EXPECT_NE(printed.find("acme"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Command requires login."), std::string::npos);
}

TEST_F(PrintForUserTest, AFailedQueryIsGivenBackAndNoTablePrinted) {
  StoreUser();
  base::Expected<void> result;
  int queried = 0;
  EXPECT_EQ(Print(result, queried, true), "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "the platform is down");
}

}  // namespace
}  // namespace quorvel::cmd::usertable
