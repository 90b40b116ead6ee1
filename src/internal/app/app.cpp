/*
 * Talks to the platform about apps: it creates, reads, versions, deploys and deletes them, uploads
 * their source and follows their event streams. Plain operations send a fixed GraphQL text through
 * client, map known failures with convertErrors in most cases, and read the answer from a local
 * Json. The two streams share the one subscription client: DeployEvents runs it on the caller's
 * thread until the stream ends, while AppDeployLogs runs it on logs_task_ and hands entries over
 * through a channel. The outcome of that thread is kept under logs_mu_ for AppDeployLogsResult.
 */
#include "internal/app/app.h"

#include <cstdio>
#include <mutex>

#include "base/format.h"
#include "gqlclient/gqlclient.h"
#include "gqlclient/subscription.h"
#include "http/http.h"
#include "internal/gql/secret/secret.h"
#include "internal/output/output.h"

namespace quorvel::app {
namespace {

using Json = gqlclient::Json;
using gqlclient::Member;
constexpr auto Text = gqlclient::TextMember;

constexpr char kCreate[] =
    "mutation AppCreate($orgSlug: String!, $appSlug: String!, $displayName: String!, "
    "$description: String!) {\n"
    "  appCreate(organizationSlug: $orgSlug, appData: {appSlug: $appSlug, displayName: "
    "$displayName, description: $description}) {\n    id\n  }\n}";
constexpr char kReadApp[] =
    "query App($orgSlug: String!, $appSlug: String!) {\n"
    "  app(organizationSlug: $orgSlug, appSlug: $appSlug) {\n    id\n  }\n}";
constexpr char kCurrentAppVersion[] =
    "query App($orgSlug: String!, $appSlug: String!) {\n"
    "  app(organizationSlug: $orgSlug, appSlug: $appSlug) {\n"
    "    defaultDeployment {\n      current {\n        appVersion {\n          id\n        }\n"
    "      }\n    }\n  }\n}";
constexpr char kDelete[] =
    "mutation DeleteApp($orgSlug: String!, $appSlug: String!) {\n"
    "  appDelete(input: {organizationSlug: $orgSlug, appSlug: $appSlug}) {\n    __typename\n  "
    "}\n}";
// $version is nullable, unlike the other variables, because CreateVersion leaves it out when the
// caller names no version.
constexpr char kCreateVersion[] =
    "mutation AppVersionCreate($appID: ID!, $version: String, $message: String!) {\n"
    "  appVersionCreate(appID: $appID, input: {version: $version, message: $message}) {\n"
    "    id\n  }\n}";
constexpr char kUploadURL[] =
    "mutation AppVersionUploadURL($appVersionID: ID!) {\n"
    "  appVersionUploadURL(appVersionID: $appVersionID) {\n    url\n  }\n}";
constexpr char kDownloadURL[] =
    "mutation AppVersionDownloadURL($appVersionID: ID!) {\n"
    "  appVersionDownloadURL(appVersionID: $appVersionID) {\n    url\n  }\n}";
constexpr char kDeploy[] =
    "mutation AppDeploy($appVersionID: ID!, $secrets: [AppSecret!]) {\n"
    "  appDeploy(appVersionID: $appVersionID, input: {secrets: $secrets}) {\n    id\n  }\n}";

// An event has one concrete type, so at most one of the fragments applies; __typename is what
// tells DecodeDeployEvent which.
const std::vector<gqlclient::Field> kDeployEventsSubscription = {
    {"appDeployEvents(appDeploymentVersionID: $deployVersionID)",
     {{"__typename"},
      {"... on AppDeploymentStatusEvent", {{"status"}}},
      {"... on AppBuildMessageEvent", {{"message"}}},
      {"... on AppBuildErrorEvent", {{"message"}}}}}};

const std::vector<gqlclient::Field> kAppDeployLogsSubscription = {
    {"appDeployLogs(input: {organizationSlug: $orgSlug, appSlug: $appSlug})",
     {{"timestamp"}, {"text"}}}};

// Keys of the stream's data are matched without regard to case, as every
// other reader of the platform's stream data does.
constexpr auto DecodeText = gqlclient::TextMemberFold;

// The stream's one object member: anything else is an event that cannot be
// read, which may have been the deployment's failure.
base::Expected<const Json*> DecodeObject(const Json& data, const char* key) {
  // The returned pointer points into data and is good only as long as data is; both decoders copy
  // what they need before they return.
  if (!data.is_object()) {
    return base::Fail(base::Format("decoding %s: the data is not an object but %s", key,
                                   std::string(data.type_name())));
  }
  const Json& e = gqlclient::MemberFold(data, key);
  if (!e.is_object()) {
    return base::Fail(
        base::Format("decoding %s: not an object but %s", key, std::string(e.type_name())));
  }
  return &e;
}

// Turns one stream message into a DeployEvent. For "AppBuildErrorEvent" with message "boom", only
// BuildError.Message is set; for "AppBuildMessageEvent", only BuildMessage.Message. With any other
// type both members receive the message text.
base::Expected<DeployEvent> DecodeDeployEvent(const Json& data) {
  BASE_ASSIGN_OR_RETURN(const Json* e, DecodeObject(data, "appDeployEvents"));
  DeployEvent event;
  BASE_ASSIGN_OR_RETURN(event.Typename, DecodeText(*e, "__typename"));
  // Without its type an event cannot be told from a failure.
  if (event.Typename.empty()) return base::Fail("decoding appDeployEvents: no __typename");
  BASE_ASSIGN_OR_RETURN(std::string status, DecodeText(*e, "status"));
  event.DeploymentStatus.Status = base::PeerText(std::move(status));
  BASE_ASSIGN_OR_RETURN(std::string message, DecodeText(*e, "message"));
  // Both build fragments select "message": keep it only in the member of the
  // event's own type.
  if (event.Typename == "AppBuildErrorEvent") {
    event.BuildError.Message = base::PeerText(std::move(message));
  } else if (event.Typename != "AppBuildMessageEvent") {
    // Passed as a copy, since the same string is moved into BuildMessage just below.
    event.BuildError.Message = base::PeerText(message);
  }
  if (event.Typename != "AppBuildErrorEvent") event.BuildMessage.Message = std::move(message);
  return event;
}

// An entry without a time is still the app's output: it keeps no time.
base::Expected<AppDeployLogEntry> DecodeLogEntry(const Json& data) {
  BASE_ASSIGN_OR_RETURN(const Json* e, DecodeObject(data, "appDeployLogs"));
  AppDeployLogEntry entry;
  BASE_ASSIGN_OR_RETURN(auto stamp, DecodeText(*e, "timestamp"));
  // Asks the member itself and not the decoded text: a null time is skipped, while an empty string
  // is present and goes to the parser like any other value.
  if (!gqlclient::MemberFold(*e, "timestamp").is_null()) {
    BASE_ASSIGN_OR_RETURN(entry.Timestamp, ParseRFC3339(stamp));
  }
  BASE_ASSIGN_OR_RETURN(entry.Text, DecodeText(*e, "text"));
  return entry;
}

// The identifier an operation answers with, which later steps act on: a
// missing or unreadable one is an error, never an empty identifier.
base::Expected<std::string> DecodeID(const Json& data, const char* field) {
  const Json& id = Member(Member(data, field), "id");
  // The type is checked first because get_ref throws on a value that is not a string. An id of 7
  // or "" is therefore refused in the same way as a missing one.
  if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
    return base::Fail(base::Format("unexpected response from server: no id in %s", field));
  }
  return id.get<std::string>();
}

}  // namespace

const base::Error ErrNotDeployed = base::Error::New("app is not deployed");
const base::Error ErrNoDeployEventsHandler = base::Error::New("no deploy events handler defined");
const base::Error ErrAppNotFound = base::Error::New("app not found");
const base::Error ErrAccessDenied = base::Error::New("access denied");
const base::Error ErrAppSourceUpload = base::Error::New("error uploading app source");

base::Expected<void> CheckStorageURL(std::string_view url, std::string_view use) {
  if (url.starts_with("https://") || url.starts_with("http://")) return {};
  return base::Fail(base::Format("refusing the %s address %q: not http or https", use, url));
}

// Maps a client error to the values callers compare with, and returns an empty or unrecognised
// error as it came. A mapped error loses its original text. Access denied is tested first, so it
// wins when both would match; a missing app is recognised only by the words "app not found"
// somewhere in the text, so that wording matters.
base::Error convertErrors(const base::Error& err) {
  if (!err) return err;
  if (gqlclient::IsAccessDenied(err)) return ErrAccessDenied;
  if (err.text().find("app not found") != std::string::npos) return ErrAppNotFound;
  return err;
}

// A null subscription client is accepted: the plain operations do not use it, and both streaming
// methods check for it before they start.
Service::Service(gqlclient::Client c, std::unique_ptr<SubscriptionClient> s, UploadDoer& u)
    : client(std::move(c)), subscription(std::move(s)), uploadDoer(u) {}

// The order matters. The stop request reaches the callback's Send through the forwarded stop
// source, Close is there to end Run, and only then is the thread joined. Joining first could wait
// on a stream that nobody ends, and skipping the join here would let the thread use members that
// are being destroyed. Without a started log thread there is nothing to do, which also covers a
// null subscription.
Service::~Service() {
  if (logs_task_.joinable()) {
    logs_task_.request_stop();
    subscription->Close();
    logs_task_.join();
  }
}

std::unique_ptr<Service> New(gqlclient::Client client,
                             std::unique_ptr<SubscriptionClient> subscription) {
  return std::make_unique<Service>(std::move(client), std::move(subscription));
}

base::Expected<CreateAppOutput> Service::Create(const CreateAppInput& in) const {
  Json data;
  auto r = client.Exec(kCreate, data,
                       {{"orgSlug", in.OrganizationSlug},
                        {"appSlug", in.AppSlug},
                        {"displayName", in.DisplayName},
                        {"description", in.Description}});
  if (!r) return base::Fail(convertErrors(r.error()));
  BASE_ASSIGN_OR_RETURN(auto id, DecodeID(data, "appCreate"));
  return CreateAppOutput{std::move(id)};
}

base::Expected<ReadAppOutput> Service::ReadApp(const ReadAppInput& in) const {
  Json data;
  auto r = client.Exec(kReadApp, data, {{"orgSlug", in.OrganizationSlug}, {"appSlug", in.AppSlug}});
  if (!r) return base::Fail(convertErrors(r.error()));
  BASE_ASSIGN_OR_RETURN(auto id, DecodeID(data, "app"));
  return ReadAppOutput{std::move(id)};
}

base::Expected<CurrentAppVersionOutput> Service::CurrentAppVersion(
    const CurrentAppVersionInput& in) const {
  Json data;
  auto r = client.Exec(kCurrentAppVersion, data,
                       {{"orgSlug", in.OrganizationSlug}, {"appSlug", in.AppSlug}});
  if (!r) return base::Fail(convertErrors(r.error()));
  const Json& deployment = Member(Member(data, "app"), "defaultDeployment");
  // A null defaultDeployment means that the app exists but has not been deployed, which callers
  // can tell apart from ErrAppNotFound.
  if (deployment.is_null()) return base::Fail(ErrNotDeployed);
  return CurrentAppVersionOutput{Text(Member(Member(deployment, "current"), "appVersion"), "id")};
}

// The answer holds only __typename and is not looked at: the absence of an error is the success.
base::Expected<void> Service::Delete(const DeleteAppInput& in) const {
  Json data;
  auto r = client.Exec(kDelete, data, {{"orgSlug", in.OrganizationSlug}, {"appSlug", in.AppSlug}});
  if (!r) return base::Fail(convertErrors(r.error()));
  return {};
}

base::Expected<CreateAppVersionOutput> Service::CreateVersion(
    const CreateAppVersionInput& in) const {
  Json vars = {{"appID", in.AppID}, {"message", in.Message}};
  // An empty version is left out of the variables instead of being sent as "", which would be a
  // value and not the absence of one.
  if (!in.Version.empty()) vars["version"] = in.Version;
  Json data;
  // Unlike most operations here, this one returns the client's error without convertErrors, so
  // callers do not get ErrAccessDenied or ErrAppNotFound from this mapping.
  BASE_TRY(client.Exec(kCreateVersion, data, vars));
  BASE_ASSIGN_OR_RETURN(auto id, DecodeID(data, "appVersionCreate"));
  return CreateAppVersionOutput{std::move(id), "", ""};
}

base::Expected<AppVersionUploadURLOutput> Service::AppVersionUploadURL(
    const AppVersionUploadURLInput& in) const {
  Json data;
  BASE_TRY(client.Exec(kUploadURL, data, {{"appVersionID", in.AppVersionID}}));
  return AppVersionUploadURLOutput{Text(Member(data, "appVersionUploadURL"), "url")};
}

base::Expected<AppVersionDownloadURLOutput> Service::AppVersionDownloadURL(
    const AppVersionDownloadURLInput& in) const {
  Json data;
  auto r = client.Exec(kDownloadURL, data, {{"appVersionID", in.AppVersionID}});
  if (!r) return base::Fail(convertErrors(r.error()));
  return AppVersionDownloadURLOutput{Text(Member(data, "appVersionDownloadURL"), "url")};
}

base::Expected<DeployAppOutput> Service::DeployApp(const DeployAppInput& in) const {
  Json data;
  auto r =
      client.Exec(kDeploy, data,
                  {{"appVersionID", in.AppVersionID},
                   {"secrets", gql::secret::ToJSON(gql::secret::AppSecretsFromMap(in.Secrets))}});
  if (!r) return base::Fail(convertErrors(r.error()));
  BASE_ASSIGN_OR_RETURN(auto id, DecodeID(data, "appDeploy"));
  return DeployAppOutput{std::move(id)};
}

// Sends size bytes of the archive behind fd to the storage address. The address is checked before
// a request is built, and fd is not closed here, so it stays the caller's. A transport error is
// returned as it is; a reply other than 200, even 201 or 204, becomes ErrAppSourceUpload.
base::Expected<void> Service::UploadAppSource(std::string_view upload_url, int fd,
                                              int64_t size) const {
  BASE_TRY(CheckStorageURL(upload_url, "upload"));
  http::Request request;
  request.method = "PUT";
  request.url = std::string(upload_url);
  request.upload_fd = fd;
  request.upload_size = size;
  // A redirect would send the archive elsewhere, or turn the PUT into a GET
  // whose success is not an upload: it fails, as any status but 200 does.
  request.redirects = http::Redirects::kNone;
  // The reply's body says nothing the upload needs: it is not read.
  request.accept_status = [](long) { return false; };
  BASE_ASSIGN_OR_RETURN(auto response, uploadDoer.Do(request));
  if (response.status != 200) return base::Fail(ErrAppSourceUpload);
  return {};
}

// Blocks until the deployment's stream ends, calling in.Handler for each event that can be read.
// The first error from the stream, the decoder or the handler stops it and becomes the result.
base::Expected<void> Service::DeployEvents(const DeployEventsInput& in) {
  if (!in.Handler) return base::Fail(ErrNoDeployEventsHandler);
  if (!subscription) return base::Fail("no subscription client");
  // Closes the subscription client on every way out from here on, including a failed Subscribe.
  struct CloseOnExit {
    SubscriptionClient& s;
    ~CloseOnExit() { (void)s.Close(); }
  } close_on_exit{*subscription};

  std::mutex mu;
  base::Error handler_result;
  BASE_TRY(subscription->Subscribe(
      kDeployEventsSubscription, {{"deployVersionID", in.DeploymentVersionID, "ID"}},
      [&](const Json& data, const base::Error& err) -> base::Error {
        // An event that carried errors, or that cannot be read, may have been
        // the deployment's failure: it ends the stream as one, never dropped.
        base::Error result = err;
        if (!result) {
          auto event = DecodeDeployEvent(data);
          result = event ? in.Handler(*event) : event.error();
        }
        // Taken only after the handler has returned, so a slow handler does not run with the lock
        // held.
        std::lock_guard lock(mu);
        handler_result = result;
        // The client is told only to stop; the real reason waits in handler_result.
        return result ? gqlclient::ErrSubscriptionStopped : base::Error();
      }));
  auto run = subscription->Run();
  std::lock_guard lock(mu);
  // Checked before run, because after a stop requested by the callback run cannot name the reason.
  // If the handler returned "build failed", that is the error the caller gets.
  if (handler_result) return base::Fail(handler_result);
  return run;
}

// Starts following the app's log and returns at once; entries arrive in the channel, which is
// closed when the stream ends.
base::Expected<std::shared_ptr<LogChannel>> Service::AppDeployLogs(
    const appident::AppIdentifier& identifier) {
  if (!subscription) return base::Fail("no subscription client");
  // A thread that has finished stays joinable until it is joined, so a second call is refused even
  // after the first stream has ended.
  if (logs_task_.joinable()) return base::Fail("the deploy log is already followed");
  auto channel = std::make_shared<LogChannel>(1);
  // The callback is registered before the thread exists and so cannot use the thread's own stop
  // token. This shared source takes its place, and the thread forwards its stop request to it.
  auto stop = std::make_shared<std::stop_source>();
  BASE_TRY(subscription->Subscribe(
      kAppDeployLogsSubscription,
      {{"orgSlug", identifier.OrganizationSlug}, {"appSlug", identifier.AppSlug}},
      [channel, stop](const Json& data, const base::Error& err) -> base::Error {
        if (err) return err;
        auto entry = DecodeLogEntry(data);
        if (!entry) return entry.error();
        channel->Send(std::move(*entry), stop->get_token());
        return {};
      }));
  logs_task_ = std::jthread([this, channel, stop](std::stop_token token) {
    std::stop_callback forward(token, [stop] { stop->request_stop(); });
    auto run = subscription->Run();
    {
      std::lock_guard lock(logs_mu_);
      // Stored before the channel is closed, so a reader who sees the channel end and then asks
      // AppDeployLogsResult finds the error already there.
      if (!run) logs_error_ = run.error();
    }
    channel->Close();
  });
  return channel;
}

// Gives the final outcome only once the channel is closed; while the stream still runs, no error
// is stored and it reports success.
base::Expected<void> Service::AppDeployLogsResult() const {
  std::lock_guard lock(logs_mu_);
  if (logs_error_) return base::Fail(logs_error_);
  return {};
}

void PrintErrorAccessDenied(std::string_view organization_slug, std::string_view app_slug) {
  output::PrintError(
      "Access denied.",
      "Hint: You may have specified an organization name instead of an organization slug.\n"
      "Is the organization slug %q and the app slug %q correct?",
      organization_slug, app_slug);
}

void PrintErrorAppNotFound(std::string_view organization_slug, std::string_view app_slug) {
  output::PrintError(
      "App not found",
      "The app \"%s/%s\" cannot be found. Did you specify the correct organization and app slug?",
      organization_slug, app_slug);
}

// Expects an error that has been through convertErrors, since the two special messages depend on
// its values. Anything else is printed with its details under a header such as: Error occurred for
// app "acme/shop".
void PrintAppError(const base::Error& err, std::string_view organization_slug,
                   std::string_view app_slug) {
  if (base::Is(err, ErrAccessDenied)) {
    PrintErrorAccessDenied(organization_slug, app_slug);
  } else if (base::Is(err, ErrAppNotFound)) {
    PrintErrorAppNotFound(organization_slug, app_slug);
  } else {
    output::PrintErrorDetails("Error occurred for app \"%s/%s\"", err, organization_slug, app_slug);
  }
}

}  // namespace quorvel::app
