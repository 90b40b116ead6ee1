// "legacy log": follows the log of a tool and prints each message.
#pragma once

#include <cstdio>
#include <functional>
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

// What the flag and the argument of the command write for its run.
struct LogOptions {
  bool timestamps = false;
  cli::Args args;
};

// Makes the subscription client of one stream: getClient for the command.
using ClientFactory = std::function<std::unique_ptr<SubscriptionClient>()>;

// The "legacy log" command on clients of `clients`; `run`, when given,
// takes the place of the command's own run, log.
std::unique_ptr<cli::Command> NewLogCmd(ClientFactory clients,
                                        cli::OptionsRunFunc<LogOptions> run = nullptr);

// Prints every failure; the command always ends with status 0.
void log(const ClientFactory& clients, const LogOptions& options);

// Streams the tool's log to standard output until the platform ends it.
base::Expected<void> getLogs(const ClientFactory& clients, std::string_view tool_id,
                             bool timestamps);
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
