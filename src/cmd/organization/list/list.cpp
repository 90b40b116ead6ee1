/*
 * Queries the logged-in user and prints their organisation memberships as a table. list hands
 * usertable::PrintForUser a callback that does the query and builds the table through setupTable.
 */
#include "cmd/organization/list/list.h"

#include <cstdio>

#include "base/format.h"
#include "cmd/errorhandling/errorhandling.h"
#include "cmd/usertable/usertable.h"
#include "internal/gql/user/user.h"
#include "internal/output/output.h"

namespace quorvel::cmd::organization::list {

term::Table setupTable(const std::vector<gql::organization::OrganizationMembership>& memberships) {
  term::Table table = output::NewTable({"Name", "Slug", "Role"});
  for (const auto& m : memberships) {
    // The three values come from the platform's reply, so they go through base::Printable before
    // they become cells.
    table.Row({base::Printable(m.Organization.Name), base::Printable(m.Organization.Slug),
               base::Printable(m.Role)});
  }
  return table;
}

base::Expected<void> list(auth::Authenticator& authenticator,
                          const gqlclient::QueryClient& client) {
  return usertable::PrintForUser(authenticator, [&]() -> base::Expected<term::Table> {
    auto user = gql::user::QueryUser(client);
    if (!user) {
      // Printed here, where the header fits the query, and still returned: the command's run turns
      // the failure into ErrAlreadyPrinted, which keeps Run in root.cpp from printing it a second
      // time.
      output::PrintErrorDetails("Error occurred querying user organization memberships",
                                user.error());
      return base::Fail(user.error());
    }
    return setupTable(user->Memberships);
  });
}

std::unique_ptr<cli::Command> NewOrganizationListCmd(
    std::function<auth::Authenticator&()> authenticator,
    std::function<const gqlclient::QueryClient&()> client) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "list";
  cmd->short_help = "List all your organizations (login required)";
  cmd->run = [authenticator = std::move(authenticator), client = std::move(client)](
                 cli::Command&, const cli::Args&) -> base::Expected<void> {
    return errorhandling::ErrorAlreadyPrinted(list(authenticator(), client()));
  };
  return cmd;
}

}  // namespace quorvel::cmd::organization::list
