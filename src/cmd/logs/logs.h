// quorvel logs: follows a deployed app's log and prints each entry as it
// arrives.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "cli/command.h"
#include "cmd/appcmd/appcmd.h"
#include "internal/app/app.h"
#include "internal/appident/appident.h"

namespace quorvel::cmd::logs {

// What the flags and the argument check of the command write for its run.
struct LogsOptions {
  appcmd::AppOptions app{.app_dir = "."};
  bool timestamps = false;
};

// The platform operations the logs command needs; app::Service meets them.
class AppService {
 public:
  virtual ~AppService() = default;
  // The entries as they arrive; the channel is closed when the stream ends.
  virtual base::Expected<std::shared_ptr<app::LogChannel>> AppDeployLogs(
      const appident::AppIdentifier& identifier) = 0;
  // Once the channel is closed: why the stream ended (none: the platform ended it).
  virtual base::Expected<void> AppDeployLogsResult() = 0;
};

// The "logs" command over app services of `services`; `run`, when given,
// takes the place of the command's own run.
std::unique_ptr<cli::Command> NewLogsCmd(appcmd::Factory<app::Service> services,
                                         cli::OptionsRunFunc<LogsOptions> run = nullptr);

using LogPrinter = std::function<void(const app::AppDeployLogEntry&)>;

// The command's run: the notice for a legacy app folder, then Logs on a
// service of `services` with the printer the options choose; any error
// becomes ErrAlreadyPrinted. The command runs on app::Service itself, a test
// on a fake of AppService.
base::Expected<void> run(const appcmd::Factory<app::Service>& services, const LogsOptions& options);
base::Expected<void> run(const appcmd::Factory<AppService>& services, const LogsOptions& options);

// Prints entries until the stream ends. A stream the platform ended is no
// error; one ended by a failure of the subscription is printed and returned.
base::Expected<void> Logs(app::Service& service, const std::string& app_dir,
                          const std::string& org_slug, const std::string& app_slug,
                          const LogPrinter& printer);
base::Expected<void> Logs(AppService& service, const std::string& app_dir,
                          const std::string& org_slug, const std::string& app_slug,
                          const LogPrinter& printer);

// The dim timestamp (whole seconds, the entry's own offset), a blank, the text.
void TimestampPrinter(const app::AppDeployLogEntry& entry);
// The text alone.
void TextPrinter(const app::AppDeployLogEntry& entry);

}  // namespace quorvel::cmd::logs
