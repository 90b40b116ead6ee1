/*
 * Builds the organization group: a parent without a run of its own, and create and list beneath
 * it, both holding copies of the service factories.
 */
#include "cmd/organization/organization.h"

#include "cmd/args/args.h"
#include "cmd/organization/create/create.h"
#include "cmd/organization/list/list.h"

namespace quorvel::cmd::organization {

std::unique_ptr<cli::Command> NewOrganizationRootCmd(
    const std::function<auth::Authenticator&()>& authenticator,
    const std::function<const gqlclient::QueryClient&()>& client) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "organization";
  cmd->short_help = "Manage Quorvel organizations";
  // Must match an id that NewRootCmd registers with AddGroup.
  cmd->group_id = "additional-cmds";
  cmd->args = args::SubCommandRequired;
  cmd->AddCommand(create::NewOrganizationCreateCmd(authenticator, client));
  cmd->AddCommand(list::NewOrganizationListCmd(authenticator, client));
  return cmd;
}

}  // namespace quorvel::cmd::organization
