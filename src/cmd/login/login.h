#pragma once

#include <cstdio>
#include <optional>
#include <stop_token>

#include "base/error.h"
#include "cli/command.h"
#include "http/fwd.h"
#include "internal/auth/auth.h"

namespace quorvel::cmd::login {

cli::Command& LoginCmd();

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
