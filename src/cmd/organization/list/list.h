// quorvel organization list: the user's organisations as a table.
#pragma once

#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "gqlclient/client.h"
#include "internal/auth/auth.h"
#include "internal/gql/organization/organization.h"
#include "term/table.h"

namespace quorvel::cmd::organization::list {

cli::Command& OrganizationListCmd();

// Without a logged-in user it prints the login message and succeeds.
base::Expected<void> list(auth::Authenticator& authenticator, const gqlclient::QueryClient& client);

// Name, slug and role of each membership, in the given order.
term::Table setupTable(const std::vector<gql::organization::OrganizationMembership>& memberships);

}  // namespace quorvel::cmd::organization::list
