#include "cmd/legacy/unpublish/unpublish.h"

#include "cmd/errorhandling/errorhandling.h"
#include "cmd/output/output.h"
#include "internal/dir/dir.h"
#include "internal/gql/app/app.h"
#include "internal/gql/gql.h"

namespace quorvel::cmd::legacy::unpublish {

base::Expected<void> unpublish(const gqlclient::QueryClient& client) {
  auto id = dir::ReadAppID(".");
  if (!id) {
    dir::PrintReadAppIDErrors(id.error(), ".");
    return base::Fail(id.error());
  }
  auto tool = gql::app::Query(*id, client);
  if (!tool) {
    output::PrintError("The app could not be found in the database.", "");
    return base::Fail(tool.error());
  }
  if (tool->PublicURL.empty()) {
    output::PrintError("The app is currently not published to the public app gallery.", "");
    return {};
  }
  auto unpublished = gql::app::Unpublish(*id, client);
  if (!unpublished) {
    output::PrintErrorDetails("An error occurred when unpublishing the app", unpublished.error());
    return base::Fail(unpublished.error());
  }
  output::PrintText("The app has been removed from the public app gallery!\n");
  return {};
}

cli::Command& UnpublishCmd() {
  static cli::Command cmd;
  if (cmd.use.empty()) {
    cmd.use = "unpublish";
    cmd.short_help = "Removes a published app from the public app gallery";
    cmd.run = [](cli::Command&, const cli::Args&) -> base::Expected<void> {
      return errorhandling::ErrorAlreadyPrinted(unpublish(gql::GetClient()));
    };
  }
  return cmd;
}

}  // namespace quorvel::cmd::legacy::unpublish
