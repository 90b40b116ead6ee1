/*
 * Builds the parent command and attaches its subcommands. The client and the authenticator are
 * passed on as functions and not called here, so building the command tree asks for neither.
 */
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

std::unique_ptr<cli::Command> NewLegacyRootCmd(
    const std::function<auth::Authenticator&()>& authenticator,
    const std::function<const gqlclient::QueryClient&()>& client) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "legacy";
  cmd->short_help = "Commands for managing legacy apps on Quorvel";
  cmd->group_id = "additional-cmds";
  cmd->args = args::SubCommandRequired;
  // push takes the shared client and a factory for its stream, while log just streams and so takes
  // only its factory.
  cmd->AddCommand(push::NewPushCmd({client, push::getClient}));
  cmd->AddCommand(log::NewLogCmd(log::getClient));
  cmd->AddCommand(deletecmd::NewDeleteCmd(client));
  cmd->AddCommand(publish::NewPublishCmd(client));
  cmd->AddCommand(unpublish::NewUnpublishCmd(client));
  cmd->AddCommand(list::NewListCmd(authenticator, client));
  cmd->AddCommand(initialize::NewInitCmd(client));
  return cmd;
}

}  // namespace quorvel::cmd::legacy
