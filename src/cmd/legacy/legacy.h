#pragma once

#include <functional>
#include <memory>

#include "cli/command.h"
#include "gqlclient/client.h"
#include "internal/auth/auth.h"

namespace quorvel::cmd::legacy {

// The "legacy" command group with its subcommands attached; list, publish,
// unpublish, delete and init run on the services that `authenticator` and
// `client` give.
std::unique_ptr<cli::Command> NewLegacyRootCmd(
    const std::function<auth::Authenticator&()>& authenticator,
    const std::function<const gqlclient::QueryClient&()>& client);

}  // namespace quorvel::cmd::legacy
