// "legacy log": follows the log of a tool and prints each message.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "cli/command.h"
#include "gqlclient/subscriber.h"

namespace quorvel::cmd::legacy::log {

// What the log stream needs of a subscription client.
using SubscriptionClient = gqlclient::Subscriber;

extern const std::vector<gqlclient::Field> LogsSubscription;

// What the flag of LogCmd writes for its run.
struct LogOptions {
  bool timestamps = false;
};

cli::Command& LogCmd();
LogOptions& LogCmdOptions();

// Prints every failure; the command always ends with status 0.
void log(const cli::Args& args);

// Streams the tool's log to standard output until the platform ends it.
base::Expected<void> getLogs(std::string_view tool_id, bool timestamps);
base::Expected<void> logsSubscription(SubscriptionClient& client, std::FILE* out,
                                      std::string_view tool_id, bool timestamps, bool verbose);

// A subscription client whose handler runs one entry at a time, in order,
// with the retry-once error handler.
std::unique_ptr<gqlclient::SubscriptionClient> getClient();
gqlclient::ErrorCallback retryOnce();

// The message as one line, after its time to the second when asked.
void printVerbose(std::FILE* out, const base::Time& time, std::string_view message, bool timestamps,
                  bool verbose);

}  // namespace quorvel::cmd::legacy::log
