/*
 * Runs logout against a fake authenticator and compares the printed bytes, the result and the
 * recorded calls. The three tests cover a logout with and without a working revocation, a keyring
 * without a full user, and a removal that fails.
 */
#include "cmd/logout/logout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/auth/authtest/authtest.h"
#include "internal/output/output.h"

namespace quorvel::cmd::logout {
namespace {

using auth::authtest::FakeAuthenticator;
using ::testing::ElementsAre;

// Returns what logout printed and puts its result in *result. Closing the stream brings buf and
// len up to date, so the text is copied after fclose and before free.
std::string Logout(FakeAuthenticator& authn, base::Expected<void>* result) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  output::SetOutput(out);
  *result = logout(authn);
  output::SetOutput(nullptr);
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return text;
}

constexpr char kLoggedOut[] = "\x1b[32m\x1b[32m✓\x1b[0m\x1b[0m You are now logged out.\n";

TEST(LogoutTest, RevokesAndRemovesEvenWhenRevocationFails) {
  for (bool revoke_fails : {false, true}) {
    FakeAuthenticator authn;
    authn.access_token = "at";
    authn.refresh_token = "rt";
    if (revoke_fails) authn.revoke = base::Fail("failed to connect");
    base::Expected<void> r;
    EXPECT_EQ(Logout(authn, &r), kLoggedOut);
    EXPECT_TRUE(r);
    EXPECT_FALSE(authn.access_token);
    // The same two calls are expected in both rounds: a failed revocation must not stop the
    // removal.
    EXPECT_THAT(authn.calls, ElementsAre("RevokeRefreshToken rt", "RemoveLoggedInUserFromKeyring"));
  }
}

TEST(LogoutTest, NobodyLoggedIn) {
  FakeAuthenticator authn;
  authn.access_token = "at";  // an access token alone is no user, and stays
  base::Expected<void> r;
  // The message has empty details, so the yellow code is followed directly by the reset.
  EXPECT_EQ(Logout(authn, &r),
            "\x1b[31m✕\x1b[0m \x1b[31mYou are not logged in.\x1b[0m\n\x1b[33m\x1b[0m");
  EXPECT_TRUE(r);
  EXPECT_TRUE(authn.calls.empty());
  EXPECT_EQ(authn.access_token, "at");
}

TEST(LogoutTest, RemovalFailure) {
  FakeAuthenticator authn;
  authn.access_token = "at";
  authn.refresh_token = "rt";
  authn.remove_error = base::Error::New("keyring error: locked");
  base::Expected<void> r;
  EXPECT_EQ(Logout(authn, &r),
            "\x1b[31m✕\x1b[0m \x1b[31mSorry! An unexpected error occurred.\x1b[0m\n"
            "\x1b[33mDetails: keyring error: locked\n\x1b[0m");
  // The removal error comes back itself; turning it into ErrAlreadyPrinted is left to the command.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "keyring error: locked");
}

}  // namespace
}  // namespace quorvel::cmd::logout
