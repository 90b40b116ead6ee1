// The build and deploy event streams of a push: two subscriptions whose
// events become lines under the push's progress lines.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gqlclient/subscriber.h"
#include "internal/output/output.h"

namespace quorvel::cmd::legacy::push {

// What the build stream needs of a subscription client.
using subscriptionClient = gqlclient::Subscriber;

// The cause of the error that a failure event ends a stream with; such an
// error ends the stream at once, it is not retried.
extern const base::Error ErrBuildEventFailure;

// The documents' records.
extern const std::vector<gqlclient::Field> BuildEventSubscription;
extern const std::vector<gqlclient::Field> DeployEventsSubscription;

// Makes the subscription client of one stream: getClient for the command.
using SubscriptionFactory = std::function<std::unique_ptr<subscriptionClient>()>;

// Follows the build, on a client of `clients`, until the platform completes
// the stream.
base::Expected<void> getBuildEventLogs(const SubscriptionFactory& clients,
                                       output::TaskLineWriter& writer, std::string_view build_id,
                                       std::string_view app_path, bool verbose);
base::Expected<void> buildEventSubscription(subscriptionClient& client,
                                            output::TaskLineWriter& writer,
                                            std::string_view build_id, std::string_view app_path,
                                            bool verbose);
// Follows the deployment (always verbose), on a client of `clients`, until
// the platform completes it.
base::Expected<void> getDeployEventLogs(const SubscriptionFactory& clients,
                                        output::TaskLineWriter& writer, std::string_view tool_id);
base::Expected<void> deployEventSubscription(subscriptionClient& client,
                                             output::TaskLineWriter& writer,
                                             std::string_view tool_id, bool verbose);

// A subscription client whose handlers run one at a time in arrival order,
// with the retry-once error handler.
std::unique_ptr<gqlclient::SubscriptionClient> getClient();

// The retry-once error handler: the first stream error is shown and the
// client subscribes again; the next one ends the stream. A failure event
// ends it at once.
gqlclient::ErrorCallback retryOnce();

// The event handlers.
base::Error handleBuildEvent(output::TaskLineWriter& writer, const gqlclient::Json& data,
                             const base::Error& err, bool verbose);
base::Error handleDeployEvent(output::TaskLineWriter& writer, const gqlclient::Json& data,
                              const base::Error& err, bool verbose);

// One line of the container build's JSON progress stream: its stream text,
// then its status, each as a task line when verbose. Lines that are not JSON
// are only logged.
void ProcessBuildEvent(output::TaskLineWriter& writer, std::string_view line, bool verbose);
// The text, trimmed, as one task line when verbose.
void printVerbose(output::TaskLineWriter& writer, std::string_view text, bool verbose);

}  // namespace quorvel::cmd::legacy::push
