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

// What the flags and the argument check of LogsCmd write for its run.
struct LogsOptions {
  appcmd::AppOptions app{.app_dir = "."};
  bool timestamps = false;
};

cli::Command& LogsCmd();
LogsOptions& LogsCmdOptions();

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

using LogPrinter = std::function<void(const app::AppDeployLogEntry&)>;

// Prints entries until the stream ends. A stream the platform ended is no
// error; one ended by a failure of the subscription is printed and returned.
base::Expected<void> Logs(AppService& service, const std::string& app_dir,
                          const std::string& org_slug, const std::string& app_slug,
                          const LogPrinter& printer);

// The dim timestamp (whole seconds, the entry's own offset), a blank, the text.
void TimestampPrinter(const app::AppDeployLogEntry& entry);
// The text alone.
void TextPrinter(const app::AppDeployLogEntry& entry);

}  // namespace quorvel::cmd::logs
