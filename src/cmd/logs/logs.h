// quorvel logs: follows a deployed app's log and prints each entry as it
// arrives.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "cli/command.h"
#include "internal/app/app.h"

namespace quorvel::cmd::logs {

cli::Command& LogsCmd();

using LogPrinter = std::function<void(const app::AppDeployLogEntry&)>;

// Prints entries until the stream ends. A stream the platform ended is no
// error; one ended by a failure of the subscription is printed and returned.
base::Expected<void> Logs(app::Service& service, const std::string& app_dir,
                          const std::string& org_slug, const std::string& app_slug,
                          const LogPrinter& printer);

// The dim timestamp (whole seconds, the entry's own offset), a blank, the text.
void TimestampPrinter(const app::AppDeployLogEntry& entry);
// The text alone.
void TextPrinter(const app::AppDeployLogEntry& entry);

}  // namespace quorvel::cmd::logs
