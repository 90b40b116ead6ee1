#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "cli/command.h"
#include "internal/auth/auth.h"

namespace quorvel::cmd::logout {

// The "logout" command; it has no flags. `authenticator` gives the
// authenticator of a run, whose logout failure becomes ErrAlreadyPrinted.
std::unique_ptr<cli::Command> NewLogoutCmd(std::function<auth::Authenticator&()> authenticator);

// Revokes the refresh token (whatever the answer) and removes the stored
// tokens; prints its own messages.
base::Expected<void> logout(auth::Authenticator& authenticator);

}  // namespace quorvel::cmd::logout
