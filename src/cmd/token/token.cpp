#include "cmd/token/token.h"

#include "cmd/args/args.h"
#include "cmd/token/create/create.h"
#include "cmd/token/revoke/revoke.h"

namespace quorvel::cmd::token {

cli::Command& Cmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  cmd.use = "token";
  cmd.short_help = "Manage personal access tokens for the Quorvel API";
  cmd.group_id = "additional-cmds";
  cmd.args = args::SubCommandRequired;
  cmd.AddCommand(create::Cmd());
  cmd.AddCommand(revoke::Cmd());
  return cmd;
}

}  // namespace quorvel::cmd::token
