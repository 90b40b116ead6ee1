/*
 * Groups the token commands under one parent that does no work of its own. Both children receive
 * NewService as a function, so a GraphQL client is made only when a child runs, not while the
 * command tree is built.
 */
#include "cmd/token/token.h"

#include "cmd/args/args.h"
#include "cmd/token/create/create.h"
#include "cmd/token/revoke/revoke.h"
#include "internal/gql/gql.h"
#include "internal/token/token.h"

namespace quorvel::cmd::token {

namespace {

// A token service on a new GraphQL HTTP client.
std::shared_ptr<::quorvel::token::Service> NewService() {
  return std::make_shared<::quorvel::token::Service>(
      ::quorvel::token::NewService(gql::NewClient()));
}

}  // namespace

std::unique_ptr<cli::Command> NewCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "token";
  cmd->short_help = "Manage personal access tokens for the Quorvel API";
  cmd->group_id = "additional-cmds";
  cmd->args = args::SubCommandRequired;
  cmd->AddCommand(create::NewCmd(NewService));
  cmd->AddCommand(revoke::NewCmd(NewService));
  return cmd;
}

}  // namespace quorvel::cmd::token
