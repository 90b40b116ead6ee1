/*
 * Follows the log of a deployed app and prints each entry as it arrives. The command fills a
 * LogsOptions, run picks a printer and obtains a service, and Logs resolves the app, drains the
 * service's channel and then asks why the stream ended. Two templates, LogsOn and runOn, hold the
 * logic once for both app::Service and the AppService interface; the public overloads just pick
 * the type. Errors of the stream are printed in LogsOn, and run replaces any error with
 * ErrAlreadyPrinted.
 */
#include "cmd/logs/logs.h"

#include <cstdio>

#include "cmd/appcmd/appcmd.h"
#include "cmd/errorhandling/errorhandling.h"
#include "internal/output/output.h"

namespace quorvel::cmd::logs {
namespace {

// Each entry is flushed at once, so that a reader behind a pipe follows along.
void writeLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), output::Out());
  std::fflush(output::Out());
}

}  // namespace

// An entry without a time keeps the line's layout with the time left blank.
void TimestampPrinter(const app::AppDeployLogEntry& entry) {
  const std::string time = entry.Timestamp ? entry.Timestamp->RFC3339() : "";
  writeLine(std::string(output::DIM) + time + output::RESET + " " + entry.Text + "\n");
}

void TextPrinter(const app::AppDeployLogEntry& entry) { writeLine(entry.Text + "\n"); }

// Service needs just AppDeployLogs and AppDeployLogsResult. The result is asked after Receive has
// come back empty, because the reason for the end is known only once the channel is closed.
template <class Service>
base::Expected<void> LogsOn(Service& service, const std::string& app_dir,
                            const std::string& org_slug, const std::string& app_slug,
                            const LogPrinter& printer) {
  BASE_ASSIGN_OR_RETURN(const appident::AppIdentifier id,
                        appcmd::ResolveApp(app_dir, org_slug, app_slug));
  auto channel = service.AppDeployLogs(id);
  if (!channel) {
    // The message names the slugs of id, the app that was resolved, and not the parameters it was
    // resolved from.
    app::PrintAppError(channel.error(), id.OrganizationSlug, id.AppSlug);
    return base::Fail(channel.error());
  }
  while (auto entry = (*channel)->Receive()) printer(*entry);
  // A script that follows the log must tell a lost platform from an ended stream.
  if (auto ended = service.AppDeployLogsResult(); !ended) {
    // Entries received before the failure are already printed, so the error follows them on the
    // output.
    app::PrintAppError(ended.error(), id.OrganizationSlug, id.AppSlug);
    return ended;
  }
  return {};
}

// The notice for a legacy folder comes first, so that it stands above the log entries and not
// among them.
template <class Service>
base::Expected<void> runOn(const appcmd::Factory<Service>& services, const LogsOptions& options) {
  const appcmd::AppOptions& o = options.app;
  appcmd::NoticeIfLegacyApp(o.app_dir, output::NotifyCmdMoved, "quorvel log", "quorvel legacy log");
  std::shared_ptr<Service> service = services();
  // The printer is chosen once per run, so LogsOn does not need to know about the timestamps
  // option.
  LogPrinter printer = options.timestamps ? LogPrinter(TimestampPrinter) : LogPrinter(TextPrinter);
  return errorhandling::ErrorAlreadyPrinted(
      Logs(*service, o.app_dir, o.org_slug, o.app_slug, printer));
}

base::Expected<void> Logs(app::Service& service, const std::string& app_dir,
                          const std::string& org_slug, const std::string& app_slug,
                          const LogPrinter& printer) {
  return LogsOn(service, app_dir, org_slug, app_slug, printer);
}

// Lets a fake stand in for the platform: the same LogsOn body runs, with the calls going through
// the virtual methods.
base::Expected<void> Logs(AppService& service, const std::string& app_dir,
                          const std::string& org_slug, const std::string& app_slug,
                          const LogPrinter& printer) {
  return LogsOn(service, app_dir, org_slug, app_slug, printer);
}

base::Expected<void> run(const appcmd::Factory<app::Service>& services,
                         const LogsOptions& options) {
  return runOn(services, options);
}

base::Expected<void> run(const appcmd::Factory<AppService>& services, const LogsOptions& options) {
  return runOn(services, options);
}

std::unique_ptr<cli::Command> NewLogsCmd(appcmd::Factory<app::Service> services,
                                         cli::OptionsRunFunc<LogsOptions> run) {
  auto cmd = std::make_unique<cli::Command>();
  // Keep stores the options in the command. The flags and the run function below refer to that one
  // object after this function has returned, which a local variable would not survive.
  LogsOptions& o = cmd->Keep(LogsOptions{});
  appcmd::Define(
      *cmd,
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
  cmd->Flags().BoolVar(&o.timestamps, "timestamps", 't', false,
                       "Print a timestamp for each log entry.");
  // Holds o by reference, which stays valid because the command owns both the options and this
  // function.
  cmd->run = [&o, services = std::move(services), run = std::move(run)](
                 cli::Command&, const cli::Args&) -> base::Expected<void> {
    // An empty run, the default, selects the command's own. Here run names the captured function,
    // so the namespace's run has to be written as logs::run.
    return run ? run(o) : logs::run(services, o);
  };
  return cmd;
}

}  // namespace quorvel::cmd::logs
