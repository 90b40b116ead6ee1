/*
 * Signs a user in with a device code and renews expired access tokens. The command's run looks in
 * the keyring first and calls login when it finds no user. Login asks the provider for a code,
 * shows it, waits for a line of input, opens the browser, waits for the confirmation and stores
 * the access token, then the refresh token. The keyring behind the authenticator is the state
 * these functions share. RefreshAccessToken stands apart from that path: it works on a user its
 * caller already holds, and keeps that object in step with the keyring.
 */
#include "cmd/login/login.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "cmd/errorhandling/errorhandling.h"
#include "internal/output/output.h"
#include "slog/slog.h"

namespace quorvel::cmd::login {
namespace {

constexpr char kPrompt[] =
    "You are logging into Quorvel.\n\n"
    "When you press Enter, a browser window will automatically open.\n\n"
    "Please verify that the code in the browser matches the code below to\n"
    "complete authentication and click 'Confirm'.\n\n"
    "Verification code: %s\n\n"
    "Press Enter to continue...\n";

constexpr char kManualVisit[] =
    "The browser could not be opened automatically, please go to this site to continue\n"
    "the log-in: %s";

// The flush puts the prompt on screen before login blocks on input. The text goes out by length
// and not as a format, so a percent sign in an address stays as it is.
void write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), output::Out());
  std::fflush(output::Out());
}

}  // namespace

// The whole line is consumed even after a wrong character, so for "  y  \n" nothing of it is left
// for a later read. Input that ends without a newline counts as Enter if it held only white space
// or nothing.
base::Expected<void> readKeystroke(std::FILE* in) {
  bool only_space = true;
  // An int, since EOF must stay distinct from every byte value; fgetc's results are also in the
  // range isspace accepts.
  int c;
  while ((c = std::fgetc(in)) != EOF && c != '\n') {
    if (!std::isspace(c)) only_space = false;
  }
  // EOF stands for both the end of input and a read error; ferror tells them apart.
  if (c == EOF && std::ferror(in)) {
    return base::Fail(base::Format("cannot read standard input: %s", std::strerror(errno)));
  }
  if (!only_space) return base::Fail("expected newline");
  return {};
}

base::Expected<std::optional<auth::User>> login(auth::Authenticator& authenticator,
                                                std::stop_token stop, std::FILE* in) {
  http::Client& client = http::DefaultClient();
  auto state = authenticator.GetDeviceCode(stop, client);
  if (!state) {
    output::PrintErrorDetails("Error getting device code", state.error());
    return base::Fail(state.error());
  }
  write(base::Format(kPrompt, base::Printable(state->UserCode)));
  if (auto key = readKeystroke(in); !key) {
    output::PrintErrorDetails("Error getting keystroke", key.error());
    return base::Fail(key.error());
  }
  // A browser that does not open is no failure: the user can visit the address by hand, so the
  // login goes on to wait.
  if (auto opened = authenticator.OpenURL(state->VerificationURI); !opened) {
    slog::Debug("cannot open the browser", {{"error", opened.error()}});
    write(base::Format(kManualVisit, base::Printable(state->VerificationURI)));
  }
  auto result = authenticator.WaitUntilUserLogsIn(stop, client, *state);
  if (!result) {
    output::PrintErrorDetails("Error waiting for login", result.error());
    return base::Fail(result.error());
  }
  if (auto stored = authenticator.StoreAccessToken(result->AccessToken); !stored) {
    output::PrintErrorDetails("Login failed. Could not store credentials in keyring.",
                              stored.error());
    return base::Fail(stored.error());
  }
  // Without its refresh token the user counts as logged out everywhere, so
  // the login has failed: the access token goes too.
  if (auto stored = authenticator.StoreRefreshToken(result->RefreshToken); !stored) {
    output::PrintError("Error occurred storing refresh token in your keyring.",
                       "When your access token expires, you will need to log in again.\n"
                       "Error details: %s",
                       stored.error());
    // A failed removal is just logged; the caller gets the storage error that ended the login.
    if (auto removed = authenticator.RemoveLoggedInUserFromKeyring(); !removed) {
      slog::Debug("cannot remove the stored access token", {{"error", removed.error()}});
    }
    return base::Fail(stored.error());
  }
  output::PrintlnOK("You are now logged in to Quorvel!");
  return authenticator.GetLoggedInUserFromKeyring();
}

base::Expected<void> RefreshAccessToken(auth::User& user, http::Client& client,
                                        auth::Authenticator& authenticator) {
  auto status = user.CheckAuthenticationStatus();
  if (status) return {};
  // Any status but expiry goes back unchanged, for example ErrUserNotLoggedIn for an empty access
  // token.
  if (!base::Is(status.error(), auth::ErrExpiredToken)) return status;
  BASE_ASSIGN_OR_RETURN(auto tokens,
                        authenticator.RegenerateAccessToken(client, user.RefreshToken));
  // The keyring comes before the object: if storing fails, user still holds its old access token.
  BASE_TRY(authenticator.StoreAccessToken(tokens.AccessToken));
  user.AccessToken = tokens.AccessToken;
  // A provider that rotates refresh tokens has made the old one useless.
  if (!tokens.RefreshToken.empty() && tokens.RefreshToken != user.RefreshToken) {
    BASE_TRY(authenticator.StoreRefreshToken(tokens.RefreshToken));
    user.RefreshToken = tokens.RefreshToken;
  }
  return {};
}

base::Expected<void> run(auth::Authenticator& authenticator) {
  if (authenticator.GetLoggedInUserFromKeyring()) {
    output::PrintlnOK("Great, you are already logged in!");
    return {};
  }
  // A default stop_token has no stop source, so this login cannot be cancelled through it.
  auto user = login(authenticator, std::stop_token());
  if (!user) return base::Fail(errorhandling::ErrAlreadyPrinted);
  return {};
}

std::unique_ptr<cli::Command> NewLoginCmd(std::function<auth::Authenticator&()> authenticator) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "login";
  cmd->short_help = "Login to the Quorvel CLI";
  cmd->group_id = "additional-cmds";
  cmd->args = cli::NoArgs;
  // The authenticator is obtained when the command runs, not when it is built.
  cmd->run = [authenticator = std::move(authenticator)](cli::Command&,
                                                        const cli::Args&) -> base::Expected<void> {
    return run(authenticator());
  };
  return cmd;
}

}  // namespace quorvel::cmd::login
