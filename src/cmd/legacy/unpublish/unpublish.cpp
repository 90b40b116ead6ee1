/*
 * Makes the command that takes an app out of the public gallery. The work is done by
 * gallery::MoveTool; unpublish hands it the direction, the operation and the messages for the
 * outcomes, and the command's run passes the result through ErrorAlreadyPrinted.
 */
#include "cmd/legacy/unpublish/unpublish.h"

#include "cmd/errorhandling/errorhandling.h"
#include "cmd/legacy/gallery/gallery.h"
#include "internal/gql/app/app.h"
#include "internal/output/output.h"

namespace quorvel::cmd::legacy::unpublish {

base::Expected<void> unpublish(const gqlclient::QueryClient& client) {
  return gallery::MoveTool(
      client, {.to_public = false,
               .print_not_found =
                   [] { output::PrintError("The app could not be found in the database.", ""); },
               .print_already_there =
                   [](const gql::app::App&) {
                     // With to_public false, being there already means that the app is not public,
                     // so the message says that it is not published.
                     output::PrintError(
                         "The app is currently not published to the public app gallery.", "");
                   },
               .operation = gql::app::Unpublish,
               .failure_header = "An error occurred when unpublishing the app",
               .print_done =
                   [](const gql::app::App&) {
                     output::PrintText("The app has been removed from the public app gallery!\n");
                   }});
}

std::unique_ptr<cli::Command> NewUnpublishCmd(
    std::function<const gqlclient::QueryClient&()> client) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "unpublish";
  cmd->short_help = "Removes a published app from the public app gallery";
  // The client is asked for only when the command runs, not when it is made.
  cmd->run = [client = std::move(client)](cli::Command&, const cli::Args&) -> base::Expected<void> {
    return errorhandling::ErrorAlreadyPrinted(unpublish(client()));
  };
  return cmd;
}

}  // namespace quorvel::cmd::legacy::unpublish
