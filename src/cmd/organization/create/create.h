// quorvel organization create: asks for a name and creates the organisation.
#pragma once

#include "base/error.h"
#include "cli/command.h"
#include "gqlclient/client.h"
#include "internal/auth/auth.h"

namespace quorvel::cmd::organization::create {

cli::Command& OrganizationCreateCmd();

// Without a logged-in user it prints the login message and succeeds. A name
// refused for its characters is asked for again.
base::Expected<void> organizationCreate(auth::Authenticator& authenticator,
                                        const gqlclient::QueryClient& client);

}  // namespace quorvel::cmd::organization::create
