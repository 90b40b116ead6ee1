#include "cmd/organization/organization.h"

#include "cmd/args/args.h"
#include "cmd/organization/create/create.h"
#include "cmd/organization/list/list.h"

namespace quorvel::cmd::organization {

cli::Command& OrganizationRootCmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  cmd.use = "organization";
  cmd.short_help = "Manage Quorvel organizations";
  cmd.group_id = "additional-cmds";
  cmd.args = args::SubCommandRequired;
  cmd.AddCommand(create::OrganizationCreateCmd());
  cmd.AddCommand(list::OrganizationListCmd());
  return cmd;
}

}  // namespace quorvel::cmd::organization
