#pragma once

#include <functional>
#include <memory>

#include "cli/command.h"
#include "gqlclient/client.h"
#include "internal/auth/auth.h"

namespace quorvel::cmd::legacy {

// The "legacy" command group with its subcommands attached, on the shared
// client that `client` gives, the user that `authenticator` finds (list)
// and new subscription clients for the streams of push and log.
std::unique_ptr<cli::Command> NewLegacyRootCmd(
    const std::function<auth::Authenticator&()>& authenticator,
    const std::function<const gqlclient::QueryClient&()>& client);

}  // namespace quorvel::cmd::legacy
