#include "cmd/legacy/publish/publish.h"

#include "cmd/errorhandling/errorhandling.h"
#include "cmd/output/output.h"
#include "internal/dir/dir.h"
#include "internal/gql/app/app.h"
#include "internal/gql/gql.h"

namespace quorvel::cmd::legacy::publish {

base::Expected<void> publish(const gqlclient::QueryClient& client) {
  auto id = dir::ReadAppID(".");
  if (!id) {
    dir::PrintReadAppIDErrors(id.error(), ".");
    return base::Fail(id.error());
  }
  auto tool = gql::app::Query(*id, client);
  if (!tool) {
    output::PrintText("The app could not be found in the database.\n");
    return base::Fail(tool.error());
  }
  if (!tool->PublicURL.empty()) {
    output::PrintText(base::Format(
        "The app has already been published to the open app gallery!\nAccess it here: %s\n",
        tool->PublicURL));
    return {};
  }
  auto published = gql::app::Publish(*id, client);
  if (!published) {
    output::PrintErrorDetails("An error occurred when publishing the app", published.error());
    return base::Fail(published.error());
  }
  output::PrintText(
      base::Format("The app has been published to the open app gallery!\nAccess it here: %s\n",
                   published->PublicURL));
  return {};
}

cli::Command& PublishCmd() {
  static cli::Command cmd;
  if (cmd.use.empty()) {
    cmd.use = "publish";
    cmd.short_help = "Publishes an app to the public app gallery";
    cmd.run = [](cli::Command&, const cli::Args&) -> base::Expected<void> {
      return errorhandling::ErrorAlreadyPrinted(publish(gql::GetClient()));
    };
  }
  return cmd;
}

}  // namespace quorvel::cmd::legacy::publish
