/*
 * Turns the GraphQL events of a container build and of a deployment into task lines, and a failure
 * event into an error that ends the stream. The log functions make a client, subscribe, run it and
 * close it; while it runs, an event passes through a handler, which decodes its type name and
 * result and prints by type. An info result is a series of JSON lines split at CR LF and decoded
 * one by one, so an unreadable line costs only itself. Handlers answer with an empty error to go
 * on; the error callback allows one retry, except after a failure event.
 */
#include "cmd/legacy/push/events.h"

#include "base/format.h"
#include "gqlclient/gqlclient.h"
#include "gqlclient/subscription.h"
#include "internal/gql/gql.h"
#include "slog/slog.h"

namespace quorvel::cmd::legacy::push {
namespace {

using gqlclient::Json;

// Both subscriptions below read this list during static initialisation, so it has to stay above
// them: objects of one file are initialised in the order of their definitions.
const std::vector<gqlclient::Field> kEventSelection = {
    {"__typename"},
    {"... on BuildEventSuccess", {{"result"}}},
    {"... on BuildEventFailure", {{"result"}}},
    {"... on BuildEventInfo", {{"result"}}},
};

// The event of a data object: its type name and the member's result.
struct Event {
  std::string Typename;
  std::string Result;
};

// root_field is the bare field name, such as "buildEvents", without the arguments written in the
// subscription.
base::Expected<Event> decodeEvent(const Json& data, std::string_view root_field) {
  if (!data.is_object()) {
    return base::Fail(base::Format("decoding %s: expected an object, got %s", root_field,
                                   gqlclient::JsonExcerpt(data)));
  }
  const Json& event = gqlclient::MemberFold(data, root_field);
  // A null event is let through: its members then read as empty texts, so it matches no type and
  // is ignored.
  if (!event.is_null() && !event.is_object()) {
    return base::Fail(base::Format("decoding %s: expected an object, got %s", root_field,
                                   gqlclient::JsonExcerpt(event)));
  }
  BASE_ASSIGN_OR_RETURN(auto type, gqlclient::TextMemberFold(event, "__typename"));
  BASE_ASSIGN_OR_RETURN(auto result, gqlclient::TextMemberFold(event, "result"));
  return Event{std::move(type), std::move(result)};
}

// The parts of a result between its CR LF pairs.
std::vector<std::string_view> splitCRLF(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find("\r\n");
    // Without a further CR LF, substr takes all that is left. So "a\r\nb\r\n" gives "a", "b" and
    // an empty part, and an empty text gives one empty part. The parts are views into the caller's
    // text, which has to outlive them.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 2);
  }
}

// One line of the build's JSON progress stream.
struct BuildEventMessage {
  std::string Status;
  std::string Message;       // "stream"
  std::string ErrorMessage;  // "errorDetail" "message", read but not shown
};

base::Expected<BuildEventMessage> decodeMessage(std::string_view line) {
  BASE_ASSIGN_OR_RETURN(Json j, gqlclient::ParseJson(line));
  if (!j.is_object())
    return base::Fail(base::Format("expected an object, got %s", gqlclient::JsonExcerpt(j)));
  BuildEventMessage m;
  BASE_ASSIGN_OR_RETURN(auto status, gqlclient::TextMemberFold(j, "status"));
  BASE_ASSIGN_OR_RETURN(auto stream, gqlclient::TextMemberFold(j, "stream"));
  BASE_ASSIGN_OR_RETURN(
      auto detail, gqlclient::TextMemberFold(gqlclient::MemberFold(j, "errorDetail"), "message"));
  m.Status = std::move(status);
  m.Message = std::move(stream);
  m.ErrorMessage = std::move(detail);
  return m;
}

void logUnreadable(std::string_view line, const base::Error& err) {
  slog::Debug("error unmarshalling build event message", {{"message", line}, {"error", err}});
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t start = s.find_first_not_of(kSpace);
  // Text of nothing but white space ends here, as substr would throw with npos for its start.
  // Otherwise "  ab " has start 2 and last 3, so the length is 3 - 2 + 1 = 2.
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(kSpace) - start + 1);
}

// A text of several lines as sub-lines of their own, so that none of its
// lines starts at the margin where the tool's own lines start; a line break
// (LF or CR LF) at its end makes no empty line.
void writeLines(output::TaskLineWriter& writer, std::string_view text) {
  // Only one final line break is dropped: "a\r\nb\r\n" writes a and b, while "a\n\n" writes a and
  // an empty line. An empty text still writes one empty line.
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  for (;;) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    writer.Write(line);
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// The failure's text is the platform's, often a build's output of many lines.
base::Error failure(const std::string& result) {
  // Wrapping ErrBuildEventFailure leaves the message as the result alone and lets base::Is
  // recognise the error, which retryOnce needs in order not to retry it.
  return base::WrapErrorf(ErrBuildEventFailure, "%s", base::Lines(base::PeerText(result)));
}

// Runs the client once the subscription is in place; the client is closed
// on every way out.
base::Expected<void> runStream(subscriptionClient& client, const base::Expected<void>& subscribed) {
  if (!subscribed) {
    client.Close();
    return subscribed;
  }
  auto result = client.Run();
  client.Close();
  return result;
}

}  // namespace

const base::Error ErrBuildEventFailure = base::Error::New("build event failure");

const std::vector<gqlclient::Field> BuildEventSubscription = {
    {"buildEvents(buildId: $buildId, appPath: $appPath)", kEventSelection}};
const std::vector<gqlclient::Field> DeployEventsSubscription = {
    {"deployEvents(toolID: $toolID)", kEventSelection}};

void printVerbose(output::TaskLineWriter& writer, std::string_view text, bool verbose) {
  if (!verbose) return;
  writer.Write(trim(text));
}

void ProcessBuildEvent(output::TaskLineWriter& writer, std::string_view line, bool verbose) {
  auto message = decodeMessage(line);
  if (!message) {
    logUnreadable(line, message.error());
    return;
  }
  // The test for empty comes before the trimming in printVerbose: a stream of "\n" writes an empty
  // task line, a missing one writes nothing.
  if (!message->Message.empty()) printVerbose(writer, message->Message, verbose);
  if (!message->Status.empty()) printVerbose(writer, message->Status, verbose);
}

base::Error handleBuildEvent(output::TaskLineWriter& writer, const Json& data,
                             const base::Error& err, bool verbose) {
  if (err) return err;
  auto event = decodeEvent(data, "buildEvents");
  if (!event) return event.error();
  if (event->Typename == "BuildEventInfo") {
    for (std::string_view part : splitCRLF(event->Result)) ProcessBuildEvent(writer, part, verbose);
  } else if (event->Typename == "BuildEventFailure") {
    // Shown even without verbose, since it tells why the build stopped; the result is taken as
    // plain text here, not decoded as JSON.
    writeLines(writer, event->Result);
    return failure(event->Result);
  }
  return {};
}

base::Error handleDeployEvent(output::TaskLineWriter& writer, const Json& data,
                              const base::Error& err, bool verbose) {
  if (err) return err;
  auto event = decodeEvent(data, "deployEvents");
  if (!event) return event.error();
  if (event->Typename == "BuildEventInfo") {
    for (std::string_view part : splitCRLF(event->Result)) {
      // Info of a deployment shows the stream text only, unlike ProcessBuildEvent, which adds the
      // status: {"stream":" up ","status":"s"} writes just "up".
      auto message = decodeMessage(part);
      if (!message) {
        logUnreadable(part, message.error());
      } else if (!message->Message.empty()) {
        printVerbose(writer, message->Message, verbose);
      }
    }
  } else if (event->Typename == "BuildEventFailure" || event->Typename == "BuildEventSuccess") {
    // Here the result is taken as a single JSON line and is not split. One that is not JSON shows
    // nothing, but a failure still carries it in its error.
    ProcessBuildEvent(writer, event->Result, verbose);
    // A failed deployment fails the step: nothing was deployed.
    if (event->Typename == "BuildEventFailure") return failure(event->Result);
  }
  return {};
}

gqlclient::ErrorCallback retryOnce() {
  auto retry = gqlclient::RetryOnce(
      [](const base::Error& err) {
        output::PrintTextf("Error occurred listening for deploy logs.\nError: %s\nRetrying...\n",
                           err);
      },
      [](const base::Error& first, const base::Error& err) {
        output::PrintTextf(
            "Error occurred listening for deploy logs. This does not mean that you app will be "
            "unavailable.\nFirst error: %s\nSecond error: %s\n",
            first, err);
      });
  // The failure event is tested for before the retry handler sees it, so it neither uses up the
  // retry nor prints the retry messages.
  return [retry](const base::Error& err) -> base::Error {
    if (base::Is(err, ErrBuildEventFailure)) return err;
    return retry(err);
  };
}

std::unique_ptr<gqlclient::SubscriptionClient> getClient() {
  auto client = gql::NewSubscriptionClient();
  // Each client gets a handler of its own, so an error in the build stream does not use up the
  // deployment's single retry.
  client->OnError(retryOnce());
  return client;
}

base::Expected<void> buildEventSubscription(subscriptionClient& client,
                                            output::TaskLineWriter& writer,
                                            std::string_view build_id, std::string_view app_path,
                                            bool verbose) {
  // The handler holds the writer by reference, so the writer must live until the client has
  // stopped running. The names given here must match $buildId and $appPath in the subscription.
  BASE_TRY(
      client.Subscribe(BuildEventSubscription,
                       {{"buildId", Json(build_id), "ID"}, {"appPath", Json(app_path), "String"}},
                       [&writer, verbose](const Json& data, const base::Error& err) {
                         return handleBuildEvent(writer, data, err, verbose);
                       }));
  return {};
}

base::Expected<void> deployEventSubscription(subscriptionClient& client,
                                             output::TaskLineWriter& writer,
                                             std::string_view tool_id, bool verbose) {
  BASE_TRY(client.Subscribe(DeployEventsSubscription, {{"toolID", Json(tool_id), "ID"}},
                            [&writer, verbose](const Json& data, const base::Error& err) {
                              return handleDeployEvent(writer, data, err, verbose);
                            }));
  return {};
}

base::Expected<void> getBuildEventLogs(const SubscriptionFactory& clients,
                                       output::TaskLineWriter& writer, std::string_view build_id,
                                       std::string_view app_path, bool verbose) {
  std::unique_ptr<subscriptionClient> client = clients();
  return runStream(*client, buildEventSubscription(*client, writer, build_id, app_path, verbose));
}

base::Expected<void> getDeployEventLogs(const SubscriptionFactory& clients,
                                        output::TaskLineWriter& writer, std::string_view tool_id) {
  std::unique_ptr<subscriptionClient> client = clients();
  return runStream(*client, deployEventSubscription(*client, writer, tool_id, true));
}

}  // namespace quorvel::cmd::legacy::push
