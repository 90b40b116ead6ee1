/*
 * Supplies the publishing direction of gallery::MoveTool: the target state, the operation and the
 * texts, while MoveTool decides which of them are used. The command's run asks for the client when
 * it starts, not when the command is built.
 */
#include "cmd/legacy/publish/publish.h"

#include "cmd/errorhandling/errorhandling.h"
#include "cmd/legacy/gallery/gallery.h"
#include "internal/gql/app/app.h"
#include "internal/output/output.h"

namespace quorvel::cmd::legacy::publish {

base::Expected<void> publish(const gqlclient::QueryClient& client) {
  return gallery::MoveTool(
      client,
      {.to_public = true,
       .print_not_found =
           [] { output::PrintText("The app could not be found in the database.\n"); },
       .print_already_there =
           [](const gql::app::App& tool) {
             output::PrintTextf(
                 "The app has already been published to the open app gallery!\nAccess it here: "
                 "%s\n",
                 tool.PublicURL);
           },
       .operation = gql::app::Publish,
       .failure_header = "An error occurred when publishing the app",
       .print_done =
           [](const gql::app::App& published) {
             // Takes the link from the tool that the operation returned, since the one queried
             // before the move had an empty PublicURL.
             output::PrintTextf(
                 "The app has been published to the open app gallery!\nAccess it here: %s\n",
                 published.PublicURL);
           }});
}

std::unique_ptr<cli::Command> NewPublishCmd(std::function<const gqlclient::QueryClient&()> client) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "publish";
  cmd->short_help = "Publishes an app to the public app gallery";
  cmd->run = [client = std::move(client)](cli::Command&, const cli::Args&) -> base::Expected<void> {
    // The failure has been printed by the time publish returns, so here it is only marked as such.
    return errorhandling::ErrorAlreadyPrinted(publish(client()));
  };
  return cmd;
}

}  // namespace quorvel::cmd::legacy::publish
