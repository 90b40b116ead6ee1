// quorvel organization create: asks for a name and creates the organisation.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "cli/command.h"
#include "gqlclient/client.h"
#include "internal/auth/auth.h"

namespace quorvel::cmd::organization::create {

// The "organization create" command; it has no flags. `authenticator` and
// `client` give the services of a run.
std::unique_ptr<cli::Command> NewOrganizationCreateCmd(
    std::function<auth::Authenticator&()> authenticator,
    std::function<const gqlclient::QueryClient&()> client);

// The command's run: organizationCreate, whose failure is printed as
// "Error creating organization" and becomes ErrAlreadyPrinted.
base::Expected<void> run(auth::Authenticator& authenticator, const gqlclient::QueryClient& client);

// Without a logged-in user it prints the login message and succeeds. A name
// refused for its characters is asked for again.
base::Expected<void> organizationCreate(auth::Authenticator& authenticator,
                                        const gqlclient::QueryClient& client);

}  // namespace quorvel::cmd::organization::create
