#pragma once

#include "base/error.h"
#include "cli/command.h"
#include "internal/auth/auth.h"

namespace quorvel::cmd::logout {

cli::Command& LogoutCmd();

// Revokes the refresh token (whatever the answer) and removes the stored
// tokens; prints its own messages.
base::Expected<void> logout(auth::Authenticator& authenticator);

}  // namespace quorvel::cmd::logout
