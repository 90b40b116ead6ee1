// quorvel organization list: the user's organisations as a table.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "gqlclient/client.h"
#include "internal/auth/auth.h"
#include "internal/gql/organization/organization.h"
#include "term/table.h"

namespace quorvel::cmd::organization::list {

// The "organization list" command; it has no flags. `authenticator` and
// `client` give the services of a run, whose failure of list becomes
// ErrAlreadyPrinted.
std::unique_ptr<cli::Command> NewOrganizationListCmd(
    std::function<auth::Authenticator&()> authenticator,
    std::function<const gqlclient::QueryClient&()> client);

// Without a logged-in user it prints the login message and succeeds.
base::Expected<void> list(auth::Authenticator& authenticator, const gqlclient::QueryClient& client);

// Name, slug and role of each membership, in the given order.
term::Table setupTable(const std::vector<gql::organization::OrganizationMembership>& memberships);

}  // namespace quorvel::cmd::organization::list
