// The app service: the platform's operations on apps, their versions,
// uploads, deployments, deploy events and deploy logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/channel.h"
#include "base/error.h"
#include "base/time.h"
#include "gqlclient/client.h"
#include "gqlclient/subscriber.h"
#include "http/fwd.h"
#include "internal/appident/appident.h"

namespace quorvel::app {

// What the service needs of a subscription client and of the upload sender.
using SubscriptionClient = gqlclient::Subscriber;
using UploadDoer = http::Client;

extern const base::Error ErrNotDeployed;            // "app is not deployed"
extern const base::Error ErrNoDeployEventsHandler;  // "no deploy events handler defined"
extern const base::Error ErrAppNotFound;            // "app not found"
extern const base::Error ErrAccessDenied;           // "access denied"
extern const base::Error ErrAppSourceUpload;        // "error uploading app source"

struct CreateAppInput {
  std::string OrganizationSlug;
  std::string AppSlug;
  std::string DisplayName;
  std::string Description;
};
struct CreateAppOutput {
  std::string AppID;
};
struct ReadAppInput {
  std::string OrganizationSlug;
  std::string AppSlug;
};
struct ReadAppOutput {
  std::string AppID;
};
struct DeleteAppInput {
  std::string OrganizationSlug;
  std::string AppSlug;
};
struct CreateAppVersionInput {
  std::string AppID;
  std::string Version;  // empty: not given
  std::string Message;
};
struct CreateAppVersionOutput {
  std::string AppVersionID;
  std::string OrganizationSlug;
  std::string AppSlug;
};
struct AppVersionUploadURLInput {
  std::string AppVersionID;
};
struct AppVersionUploadURLOutput {
  std::string UploadURL;
};
struct AppVersionDownloadURLInput {
  std::string AppVersionID;
};
struct AppVersionDownloadURLOutput {
  std::string DownloadURL;
};
struct CurrentAppVersionInput {
  std::string OrganizationSlug;
  std::string AppSlug;
};
struct CurrentAppVersionOutput {
  std::string AppVersionID;
};
struct DeployAppInput {
  std::string AppVersionID;
  std::map<std::string, std::string> Secrets;
};
struct DeployAppOutput {
  std::string DeploymentVersionID;
};

struct AppDeploymentStatusEvent {
  base::PeerText Status;
};
struct AppBuildMessageEvent {
  std::string Message;
};
struct AppBuildErrorEvent {
  base::PeerText Message;
};
struct DeployEvent {
  std::string Typename;
  AppDeploymentStatusEvent DeploymentStatus;
  AppBuildMessageEvent BuildMessage;
  AppBuildErrorEvent BuildError;
};

struct DeployEventsInput {
  std::string DeploymentVersionID;
  std::function<base::Error(const DeployEvent&)> Handler;
};

// A point in time with the zone offset it was given in.
using Timestamp = base::Time;
using base::ParseRFC3339;

struct AppDeployLogEntry {
  // None when the platform sent no time.
  std::optional<app::Timestamp> Timestamp;
  std::string Text;
};

using LogChannel = base::Channel<AppDeployLogEntry>;

class Service {
 public:
  // `subscription` may be null for commands that never subscribe.
  Service(gqlclient::Client client, std::unique_ptr<SubscriptionClient> subscription,
          UploadDoer& upload_doer = http::DefaultClient());
  // Ends the deploy-log task, if one runs, and waits for it.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  base::Expected<CreateAppOutput> Create(const CreateAppInput& input) const;
  base::Expected<ReadAppOutput> ReadApp(const ReadAppInput& input) const;
  base::Expected<void> Delete(const DeleteAppInput& input) const;
  base::Expected<CreateAppVersionOutput> CreateVersion(const CreateAppVersionInput& input) const;
  base::Expected<AppVersionUploadURLOutput> AppVersionUploadURL(
      const AppVersionUploadURLInput& input) const;
  base::Expected<AppVersionDownloadURLOutput> AppVersionDownloadURL(
      const AppVersionDownloadURLInput& input) const;
  base::Expected<CurrentAppVersionOutput> CurrentAppVersion(
      const CurrentAppVersionInput& input) const;
  base::Expected<DeployAppOutput> DeployApp(const DeployAppInput& input) const;

  // PUTs `size` bytes of the open file `fd`, from its current offset, to a
  // storage address the platform handed out (http or https only), streamed
  // with its length and without any header of the tool's own. Success only
  // on status 200.
  base::Expected<void> UploadAppSource(std::string_view upload_url, int fd, int64_t size) const;

  // Follows the build and deploy events of a deployment and calls Handler for
  // each, on the subscription client's reading task; an error of Handler ends
  // the stream and is returned. The subscription client is closed on return.
  base::Expected<void> DeployEvents(const DeployEventsInput& input);

  // The app's deploy-log entries until the stream ends; the channel is then
  // closed. A task of the service feeds it.
  base::Expected<std::shared_ptr<LogChannel>> AppDeployLogs(
      const appident::AppIdentifier& identifier);
  // Why the deploy-log stream ended, once its channel is closed: none when the
  // platform ended it, else the error of the subscription (a refusal, a
  // platform that stayed unreachable).
  base::Expected<void> AppDeployLogsResult() const;

 private:
  gqlclient::Client client;
  std::unique_ptr<SubscriptionClient> subscription;
  UploadDoer& uploadDoer;
  mutable std::mutex logs_mu_;
  base::Error logs_error_;
  std::jthread logs_task_;
};

std::unique_ptr<Service> New(gqlclient::Client client,
                             std::unique_ptr<SubscriptionClient> subscription);

// Storage addresses handed out by the platform are used only over http or
// https; `use` names what the address is for ("upload", "download").
base::Expected<void> CheckStorageURL(std::string_view url, std::string_view use);

// "access denied" (tested first) to ErrAccessDenied, "app not found" to
// ErrAppNotFound, anything else unchanged.
base::Error convertErrors(const base::Error& err);

// The standard messages for a failed app operation.
void PrintAppError(const base::Error& err, std::string_view organization_slug,
                   std::string_view app_slug);
void PrintErrorAccessDenied(std::string_view organization_slug, std::string_view app_slug);
void PrintErrorAppNotFound(std::string_view organization_slug, std::string_view app_slug);

}  // namespace quorvel::app
