#include "cmd/legacy/legacy.h"

#include "cmd/args/args.h"

namespace quorvel::cmd::legacy {

cli::Command& LegacyRootCmd() {
  static cli::Command cmd;
  if (cmd.use.empty()) {
    cmd.use = "legacy";
    cmd.short_help = "Commands for managing legacy apps on Quorvel";
    cmd.group_id = "additional-cmds";
    cmd.args = args::SubCommandRequired;
  }
  return cmd;
}

}  // namespace quorvel::cmd::legacy
