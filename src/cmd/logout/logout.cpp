/*
 * Logs the user out by looking up the stored user, asking the provider to revoke the refresh token
 * and then removing the stored tokens. The lookup has to come first, since it supplies the token
 * to revoke.
 */
#include "cmd/logout/logout.h"

#include "cmd/errorhandling/errorhandling.h"
#include "internal/output/output.h"
#include "slog/slog.h"

namespace quorvel::cmd::logout {

base::Expected<void> logout(auth::Authenticator& authenticator) {
  auto user = authenticator.GetLoggedInUserFromKeyring();
  // Having nobody to log out is reported but is no failure, so the result is a success.
  if (!user) {
    output::PrintError("You are not logged in.", "");
    return {};
  }
  // A failed revocation does not keep the user logged in here.
  if (auto revoked = authenticator.RevokeRefreshToken(http::DefaultClient(), user->RefreshToken);
      !revoked) {
    slog::Debug("cannot revoke the refresh token", {{"error", revoked.error()}});
  }
  // This is the one step whose failure fails the logout, as the tokens may then still be stored.
  if (auto removed = authenticator.RemoveLoggedInUserFromKeyring(); !removed) {
    output::PrintUnknownError(removed.error());
    return removed;
  }
  output::PrintlnOK("You are now logged out.");
  return {};
}

std::unique_ptr<cli::Command> NewLogoutCmd(std::function<auth::Authenticator&()> authenticator) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "logout";
  cmd->short_help = "Logout of the Quorvel CLI";
  cmd->group_id = "additional-cmds";
  cmd->run = [authenticator = std::move(authenticator)](cli::Command&,
                                                        const cli::Args&) -> base::Expected<void> {
    return errorhandling::ErrorAlreadyPrinted(logout(authenticator()));
  };
  return cmd;
}

}  // namespace quorvel::cmd::logout
