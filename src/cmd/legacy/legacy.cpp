#include "cmd/legacy/legacy.h"

#include "cmd/args/args.h"
#include "cmd/legacy/delete/delete.h"
#include "cmd/legacy/initialize/initialize.h"
#include "cmd/legacy/list/list.h"
#include "cmd/legacy/log/log.h"
#include "cmd/legacy/publish/publish.h"
#include "cmd/legacy/push/push.h"
#include "cmd/legacy/unpublish/unpublish.h"

namespace quorvel::cmd::legacy {

cli::Command& LegacyRootCmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  cmd.use = "legacy";
  cmd.short_help = "Commands for managing legacy apps on Quorvel";
  cmd.group_id = "additional-cmds";
  cmd.args = args::SubCommandRequired;
  cmd.AddCommand(push::PushCmd());
  cmd.AddCommand(log::LogCmd());
  cmd.AddCommand(deletecmd::DeleteCmd());
  cmd.AddCommand(publish::PublishCmd());
  cmd.AddCommand(unpublish::UnpublishCmd());
  cmd.AddCommand(list::ListCmd());
  cmd.AddCommand(initialize::InitCmd());
  return cmd;
}

}  // namespace quorvel::cmd::legacy
