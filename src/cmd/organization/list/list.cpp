#include "cmd/organization/list/list.h"

#include <cstdio>

#include "base/format.h"
#include "cmd/errorhandling/errorhandling.h"
#include "cmd/usertable/usertable.h"
#include "internal/gql/gql.h"
#include "internal/gql/user/user.h"
#include "internal/output/output.h"

namespace quorvel::cmd::organization::list {

term::Table setupTable(const std::vector<gql::organization::OrganizationMembership>& memberships) {
  term::Table table = output::NewTable({"Name", "Slug", "Role"});
  for (const auto& m : memberships) {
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
      output::PrintErrorDetails("Error occurred querying user organization memberships",
                                user.error());
      return base::Fail(user.error());
    }
    return setupTable(user->Memberships);
  });
}

cli::Command& OrganizationListCmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  cmd.use = "list";
  cmd.short_help = "List all your organizations (login required)";
  cmd.run = [](cli::Command&, const cli::Args&) -> base::Expected<void> {
    gqlclient::QueryClient& client = gql::GetClient();
    if (!list(auth::QuorvelTenantAuthenticator(), client)) {
      return base::Fail(errorhandling::ErrAlreadyPrinted);
    }
    return {};
  };
  return cmd;
}

}  // namespace quorvel::cmd::organization::list
