#include "cmd/logs/logs.h"

#include <cstdio>

#include "cmd/appcmd/appcmd.h"
#include "cmd/errorhandling/errorhandling.h"
#include "internal/output/output.h"

namespace quorvel::cmd::logs {
namespace {

// The app service of a run behind the logs command's interface.
class ServiceAdapter final : public appcmd::ServiceAdapter<AppService> {
 public:
  using appcmd::ServiceAdapter<AppService>::ServiceAdapter;
  base::Expected<std::shared_ptr<app::LogChannel>> AppDeployLogs(
      const appident::AppIdentifier& identifier) override {
    return service().AppDeployLogs(identifier);
  }
  base::Expected<void> AppDeployLogsResult() override { return service().AppDeployLogsResult(); }
};

// Each entry is flushed at once, so that a reader behind a pipe follows along.
void writeLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), output::Out());
  std::fflush(output::Out());
}

}  // namespace

LogsOptions& LogsCmdOptions() {
  static LogsOptions o;
  return o;
}

// An entry without a time keeps the line's layout with the time left blank.
void TimestampPrinter(const app::AppDeployLogEntry& entry) {
  const std::string time = entry.Timestamp ? entry.Timestamp->RFC3339() : "";
  writeLine(std::string(output::DIM) + time + output::RESET + " " + entry.Text + "\n");
}

void TextPrinter(const app::AppDeployLogEntry& entry) { writeLine(entry.Text + "\n"); }

base::Expected<void> Logs(AppService& service, const std::string& app_dir,
                          const std::string& org_slug, const std::string& app_slug,
                          const LogPrinter& printer) {
  BASE_ASSIGN_OR_RETURN(const appident::AppIdentifier id,
                        appcmd::ResolveApp(app_dir, org_slug, app_slug));
  auto channel = service.AppDeployLogs(id);
  if (!channel) {
    app::PrintAppError(channel.error(), id.OrganizationSlug, id.AppSlug);
    return base::Fail(channel.error());
  }
  while (auto entry = (*channel)->Receive()) printer(*entry);
  // A script that follows the log must tell a lost platform from an ended stream.
  if (auto ended = service.AppDeployLogsResult(); !ended) {
    app::PrintAppError(ended.error(), id.OrganizationSlug, id.AppSlug);
    return ended;
  }
  return {};
}

cli::Command& LogsCmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  LogsOptions& o = LogsCmdOptions();
  appcmd::Define(
      cmd,
      {.use = "logs [app directory]",
       .short_help = "Display running application logs",
       .long_help =
           "Read the logs of an application deployed to an organization on the\n"
           "Quorvel platform.\n\n"
           "If <name> and <organization> flags are set, they define the app to read logs\n"
           "from. If they are not, the default deployment section in the manifest is used,\n"
           "if it is defined.\n\n"
           "If [app directory] is specified, that directory will be used to read the\n"
           "app manifest for the default deployment information.\n\n"
           "If no [app directory] is specified, the current working directory is used.",
       .example =
           "To read the logs from a specific app deployment, use the following form:\n\n"
           "    quorvel logs --organization \"organization-slug-a2ecf59b\" --app \"my-app\"\n\n"
           "Otherwise, assuming an app has been initialized in the directory\n"
           "\"my_project/my_app\" and has a default deployment defined in its manifest:\n\n"
           "    quorvel logs my_project/my_app\n",
       .org_help = "The organization slug identifier of the app to read logs from.",
       .app_help = "The app slug identifier of the app to read logs from."},
      o.app);
  cmd.Flags().BoolVar(&o.timestamps, "timestamps", 't', false,
                      "Print a timestamp for each log entry.");
  cmd.run = [](cli::Command&, const cli::Args&) -> base::Expected<void> {
    const LogsOptions& o = LogsCmdOptions();
    appcmd::NoticeIfLegacyApp(o.app.app_dir, output::NotifyCmdMoved, "quorvel log",
                              "quorvel legacy log");
    ServiceAdapter platform(appcmd::NewAppService(true));
    LogPrinter printer = o.timestamps ? LogPrinter(TimestampPrinter) : LogPrinter(TextPrinter);
    return errorhandling::ErrorAlreadyPrinted(
        Logs(platform, o.app.app_dir, o.app.org_slug, o.app.app_slug, printer));
  };
  return cmd;
}

}  // namespace quorvel::cmd::logs
