#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/error.h"
#include "cli/command.h"
#include "http/fwd.h"
#include "internal/auth/auth.h"

namespace quorvel::cmd::login {

// The "login" command; it has no flags. `authenticator` gives the
// authenticator of a run.
std::unique_ptr<cli::Command> NewLoginCmd(std::function<auth::Authenticator&()> authenticator);

// The command's run: a user already in the keyring is told so (the stored
// token is not examined: an expired one is renewed when needed), anyone else
// goes through login; a failure of login is ErrAlreadyPrinted.
base::Expected<void> run(auth::Authenticator& authenticator);

// The interactive device-code login; it prints its own failures. The
// keystroke that opens the browser is read from `in`.
base::Expected<std::optional<auth::User>> login(auth::Authenticator& authenticator,
                                                std::stop_token stop, std::FILE* in = stdin);

// Renews an expired access token with the refresh token and stores it (and
// a rotated refresh token); a valid token is left alone. Any other status is
// returned as it is.
base::Expected<void> RefreshAccessToken(auth::User& user, http::Client& client,
                                        auth::Authenticator& authenticator);

// Reads up to the end of the line (or of the input); only white space may
// come before it.
base::Expected<void> readKeystroke(std::FILE* in);

}  // namespace quorvel::cmd::login
