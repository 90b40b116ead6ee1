/*
 * Deletes an app on the server by the ID given as an argument or, without one, by the ID read from
 * the current folder. The app is looked up first, so that a wrong ID gets a message of its own
 * before anything is deleted. Each failing step prints its error and stops; the command then
 * returns ErrAlreadyPrinted in its place.
 */
#include "cmd/legacy/delete/delete.h"

#include "cmd/errorhandling/errorhandling.h"
#include "internal/dir/dir.h"
#include "internal/gql/app/app.h"
#include "internal/output/output.h"

namespace quorvel::cmd::legacy::deletecmd {

base::Expected<void> deleteApp(const gqlclient::QueryClient& client, const cli::Args& args) {
  std::string id;
  if (args.size() == 1) {
    id = args[0];
  } else {
    auto read = dir::ReadAppID(".");
    if (!read) {
      dir::PrintReadAppIDErrors(read.error(), ".");
      return base::Fail(read.error());
    }
    id = std::move(*read);
  }
  // Only the success of the lookup counts; the app it returns is not used.
  if (auto tool = gql::app::Query(id, client); !tool) {
    output::PrintError("Sorry, we could not find the app in our database.",
                       "Please, make sure that the App ID in the \"%s\" file is correct and try "
                       "again.",
                       dir::kAppIDFile);
    return base::Fail(tool.error());
  }
  auto deleted = gql::app::Delete(id, client);
  if (!deleted) {
    output::PrintUnknownError(deleted.error());
    return base::Fail(deleted.error());
  }
  // A request that went through can still carry a refusal: the type name tells, and the Result
  // text becomes the error.
  if (deleted->Typename == "ToolDeleteFailure") {
    base::Error refused = base::Error::New(deleted->Result);
    output::PrintUnknownError(refused);
    return base::Fail(refused);
  }
  output::PrintText("The app has been successfully removed from Quorvel\n");
  return {};
}

std::unique_ptr<cli::Command> NewDeleteCmd(std::function<const gqlclient::QueryClient&()> client) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "delete [app ID]";
  cmd->short_help = "Deletes the app and removes its associated resources";
  cmd->long_help =
      "Removes the app from the server and deletes any associated resources, such as docker "
      "images or containers.\nThis action cannot be undone.";
  // A second ID would otherwise delete the current folder's tool instead.
  cmd->args = cli::MaximumNArgs(1);
  // The client is obtained when the command runs, so building the command does not need one.
  cmd->run = [client = std::move(client)](cli::Command&,
                                          const cli::Args& args) -> base::Expected<void> {
    return errorhandling::ErrorAlreadyPrinted(deleteApp(client(), args));
  };
  return cmd;
}

}  // namespace quorvel::cmd::legacy::deletecmd
