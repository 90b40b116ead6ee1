#pragma once

#include <functional>
#include <memory>

#include "cli/command.h"
#include "gqlclient/client.h"
#include "internal/auth/auth.h"

namespace quorvel::cmd::organization {

// The "organization" command group with create and list attached, both on
// the services that `authenticator` and `client` give.
std::unique_ptr<cli::Command> NewOrganizationRootCmd(
    const std::function<auth::Authenticator&()>& authenticator,
    const std::function<const gqlclient::QueryClient&()>& client);

}  // namespace quorvel::cmd::organization
