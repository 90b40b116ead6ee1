/*
 * Runs login, readKeystroke and RefreshAccessToken against a fake authenticator that records calls
 * and can be told to fail at a chosen step. Captured collects what the output helpers print and
 * Input plays the keyboard, so a test can compare the complete screen text, colour codes included,
 * with the calls made. Captured redirects a shared output, so it has to be alive before the code
 * under test prints. The refresh tests need neither helper, as they look at the returned error,
 * the user object and the fake's stored tokens.
 */
#include "cmd/login/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/auth/authtest/authtest.h"
#include "internal/output/output.h"

namespace quorvel::cmd::login {
namespace {

using auth::authtest::FakeAuthenticator;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kRed = output::RED, kYellow = output::YELLOW, kReset = output::RESET;

// What the output helpers print, while it lives.
class Captured {
 public:
  // open_memstream writes to buf_ and len_, so both are declared before out_: members are
  // initialised in declaration order, and their default values would otherwise overwrite what the
  // stream had set.
  Captured() : out_(open_memstream(&buf_, &len_)) { output::SetOutput(out_); }
  ~Captured() {
    // Output is turned away from the stream before it closes, so nothing can print to a closed
    // file. The buffer is freed last, because fclose may still update it, and freeing it is the
    // caller's duty with open_memstream.
    output::SetOutput(nullptr);
    std::fclose(out_);
    std::free(buf_);
  }
  std::string text() {
    // The buffer pointer and length are up to date only after a flush or a close, so text can be
    // called while the stream is still in use.
    std::fflush(out_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* out_;
};

// Standard input holding `text`.
class Input {
 public:
  // The extra byte leaves room for the null that the stream writes after the text, and gives an
  // empty text a buffer of size 1 instead of 0.
  explicit Input(const std::string& text) : f_(fmemopen(nullptr, text.size() + 1, "w+")) {
    std::fputs(text.c_str(), f_);
    // Rewinding flushes the written text and moves back to its start, so that the first read
    // returns its first character.
    std::rewind(f_);
  }
  ~Input() { std::fclose(f_); }
  std::FILE* get() { return f_; }

 private:
  std::FILE* f_;
};

// Builds the exact bytes of a printed error: a red cross, a blank and a red header on one line,
// then the details in yellow. The newline after the details comes before the colour reset, so the
// reset is the last thing printed.
std::string ErrorLines(const std::string& header, const std::string& details) {
  return kRed + "✕" + kReset + " " + kRed + header + kReset + "\n" + kYellow + details + "\n" +
         kReset;
}

// The prompt as login prints it once the fake's user code has been filled in; tests that change
// the code cannot compare with it.
constexpr char kPrompt[] =
    "You are logging into Quorvel.\n\n"
    "When you press Enter, a browser window will automatically open.\n\n"
    "Please verify that the code in the browser matches the code below to\n"
    "complete authentication and click 'Confirm'.\n\n"
    "Verification code: ABCD-EFGH\n\n"
    "Press Enter to continue...\n";

// ElementsAre pins both the order of the calls and that there are no others. The keyring lookup
// that ends login is not in the list, since the fake does not record it.
TEST(LoginTest, DeviceFlowStoresBothTokens) {
  FakeAuthenticator authn;
  Captured out;
  Input in(" \t\n");
  auto user = login(authn, {}, in.get());
  ASSERT_TRUE(user) << user.error().text();
  ASSERT_TRUE(user->has_value());
  EXPECT_EQ((*user)->AccessToken, "at-1");
  EXPECT_EQ((*user)->RefreshToken, "rt-1");
  EXPECT_EQ(out.text(), std::string(kPrompt) +
                            "\x1b[32m\x1b[32m✓\x1b[0m\x1b[0m You are now logged in to Quorvel!\n");
  EXPECT_THAT(authn.calls, ElementsAre("GetDeviceCode", "OpenURL https://idp.test/activate?c=1",
                                       "WaitUntilUserLogsIn dc-1", "StoreAccessToken at-1",
                                       "StoreRefreshToken rt-1"));
}

// The cases "" and "   " end at the end of input and still pass. In "\nx\n" reading stops at the
// first newline, so the x is not seen.
TEST(LoginTest, KeystrokeIsALineOfWhiteSpace) {
  struct Case {
    std::string input;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"\n", true},
                                         {"", true},
                                         {"   ", true},
                                         {"x\n", false},
                                         {"  y  \n", false},
                                         {"\nx\n", true}}) {
    Input in(c.input);
    auto r = readKeystroke(in.get());
    EXPECT_EQ(r.has_value(), c.ok) << base::Quote(c.input);
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), "expected newline");
    }
  }
}

// Each case makes one step fail and leaves the earlier ones working, so the printed text shows how
// far login came. Only a failing device code ends it before the prompt.
TEST(LoginTest, FailuresPrintTheirHeaderAndEndTheLogin) {
  struct Case {
    const char* name;
    std::function<void(FakeAuthenticator&)> setup;
    std::string input;
    std::string printed;  // after the prompt, when there is one
    bool prompt;
  };
  std::vector<Case> cases = {
      {"device code",
       [](FakeAuthenticator& a) { a.device_code = base::Fail("received a 500 response: oops"); },
       "\n", ErrorLines("Error getting device code", "Details: received a 500 response: oops"),
       false},
      {"keystroke", [](FakeAuthenticator&) {}, "q\n",
       ErrorLines("Error getting keystroke", "Details: expected newline"), true},
      {"waiting", [](FakeAuthenticator& a) { a.login_result = base::Fail("code expired"); }, "\n",
       ErrorLines("Error waiting for login", "Details: code expired"), true},
      {"storing the access token",
       [](FakeAuthenticator& a) {
         a.store_access_error = base::Error::New("keyring error: locked");
       },
       "\n",
       ErrorLines("Login failed. Could not store credentials in keyring.",
                  "Details: keyring error: locked"),
       true},
  };
  for (const Case& c : cases) {
    FakeAuthenticator authn;
    c.setup(authn);
    Captured out;
    Input in(c.input);
    auto r = login(authn, {}, in.get());
    EXPECT_FALSE(r) << c.name;
    EXPECT_EQ(out.text(), (c.prompt ? std::string(kPrompt) : "") + c.printed) << c.name;
    // No failure may leave a user behind in the keyring, whichever step it happened in.
    EXPECT_FALSE(authn.GetLoggedInUserFromKeyring()) << c.name;
  }
}

TEST(LoginTest, ARefreshTokenThatCannotBeStoredFailsTheLogin) {
  FakeAuthenticator authn;
  // The percent sign checks that the error text is passed as an argument of the format and not
  // read as part of it.
  authn.store_refresh_error = base::Error::New("keyring error: 100% full");
  Captured out;
  Input in("\n");
  auto r = login(authn, {}, in.get());
  ASSERT_FALSE(r);
  EXPECT_EQ(out.text(), std::string(kPrompt) +
                            ErrorLines("Error occurred storing refresh token in your keyring.",
                                       "When your access token expires, you will need to log in "
                                       "again.\nError details: keyring error: 100% full"));
  EXPECT_FALSE(authn.access_token) << "the access token stored just before is removed";
  // The removal being the last call shows that it follows the failed attempt to store the refresh
  // token.
  EXPECT_EQ(authn.calls.back(), "RemoveLoggedInUserFromKeyring");
}

TEST(LoginTest, BrowserThatCannotBeOpenedLeavesTheAddressOnScreen) {
  FakeAuthenticator authn;
  // The %25 in the address must come out unchanged, which it would not if the address were used as
  // a format.
  authn.device_code->VerificationURI = "https://idp.test/a?code=50%25";
  authn.open_url = base::Fail("cannot start xdg-open: No such file or directory");
  // The error from the wait shows that login still reaches that step after the browser failed to
  // open, and it ends the test's login there.
  authn.login_result = base::Fail("denied");
  Captured out;
  Input in("\n");
  EXPECT_FALSE(login(authn, {}, in.get()));
  EXPECT_EQ(out.text(),
            std::string(kPrompt) +
                "The browser could not be opened automatically, please go to this site to "
                "continue\nthe log-in: https://idp.test/a?code=50%25" +
                ErrorLines("Error waiting for login", "Details: denied"));
}

// The identity provider's texts reach the terminal with its control characters
// escaped: a hostile provider cannot clear the screen or write the clipboard.
TEST(LoginTest, ProviderTextsAreShownEscaped) {
  FakeAuthenticator authn;
  authn.device_code->UserCode = "AB\x1b[2JCD";
  authn.device_code->VerificationURI = "https://idp.test/\x1b]52;c;ZXZpbA==\a";
  authn.open_url = base::Fail("cannot start xdg-open: No such file or directory");
  authn.login_result = base::Fail("denied");
  Captured out;
  Input in("\n");
  EXPECT_FALSE(login(authn, {}, in.get()));
  EXPECT_THAT(out.text(), HasSubstr("Verification code: AB\\x1b[2JCD\n"));
  EXPECT_THAT(out.text(), HasSubstr("the log-in: https://idp.test/\\x1b]52;c;ZXZpbA==\\a"));
  const std::string text = out.text();
  // The error at the end has colour codes of its own, so just the text before the first red code
  // is searched. An escape character there could come only from the provider's code or address.
  EXPECT_EQ(text.substr(0, text.find(kRed)).find('\x1b'), std::string::npos);
}

// A positive number gives a token that is still valid, a negative one a token that has already
// expired: Token(600) needs no renewal, Token(-1) does.
std::string Token(int64_t expires_in) {
  return auth::authtest::TokenExpiringIn("tenant.test", expires_in);
}

// The second block has no rotated token, so "rt" stays in the user and StoreRefreshToken is
// missing from the calls. The third returns "rt-rotated", which must reach both the user and the
// keyring.
TEST(RefreshAccessTokenTest, OnlyAnExpiredTokenIsRenewed) {
  {
    FakeAuthenticator authn;
    auth::User user{Token(600), "rt", "tenant.test"};
    EXPECT_TRUE(RefreshAccessToken(user, http::DefaultClient(), authn));
    EXPECT_TRUE(authn.calls.empty()) << "a valid token contacts nobody";
  }
  {
    FakeAuthenticator authn;
    auth::User user{Token(-1), "rt", "tenant.test"};
    ASSERT_TRUE(RefreshAccessToken(user, http::DefaultClient(), authn));
    EXPECT_EQ(user.AccessToken, "at-2");
    EXPECT_EQ(user.RefreshToken, "rt");
    EXPECT_THAT(authn.calls, ElementsAre("RegenerateAccessToken rt", "StoreAccessToken at-2"));
  }
  {
    FakeAuthenticator authn;
    authn.regenerated->RefreshToken = "rt-rotated";
    auth::User user{Token(-1), "rt", "tenant.test"};
    ASSERT_TRUE(RefreshAccessToken(user, http::DefaultClient(), authn));
    EXPECT_EQ(user.RefreshToken, "rt-rotated");
    EXPECT_EQ(authn.refresh_token, "rt-rotated");
  }
}

TEST(RefreshAccessTokenTest, ErrorsComeBackUnchanged) {
  const base::Error refresh_failed = base::Error::New("cannot get a new access token: no");
  const base::Error store_failed = base::Error::New("keyring error: locked");
  struct Case {
    const char* name;
    std::string token;
    std::function<void(FakeAuthenticator&)> setup;
    base::Error want;
  };
  // The first two tokens fail the status check, so no renewal is tried. The others are expired, to
  // get past that check, and fail at successive steps: regenerating, storing the access token,
  // storing the refresh token. The last case needs a refresh token other than "rt", as an equal
  // one would not be stored at all.
  std::vector<Case> cases = {
      {"undecodable", "a.b.c", [](FakeAuthenticator&) {}, auth::ErrInvalidToken},
      {"empty", "", [](FakeAuthenticator&) {}, auth::ErrUserNotLoggedIn},
      {"refresh fails", Token(-1),
       [&](FakeAuthenticator& a) { a.regenerated = base::Fail(refresh_failed); }, refresh_failed},
      {"store fails", Token(-1), [&](FakeAuthenticator& a) { a.store_access_error = store_failed; },
       store_failed},
      {"rotated token store fails", Token(-1),
       [&](FakeAuthenticator& a) {
         a.regenerated->RefreshToken = "new";
         a.store_refresh_error = store_failed;
       },
       store_failed},
  };
  for (const Case& c : cases) {
    FakeAuthenticator authn;
    c.setup(authn);
    auth::User user{c.token, "rt", "tenant.test"};
    auto r = RefreshAccessToken(user, http::DefaultClient(), authn);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().same_as(c.want)) << c.name << ": " << r.error().text();
  }
}

}  // namespace
}  // namespace quorvel::cmd::login
