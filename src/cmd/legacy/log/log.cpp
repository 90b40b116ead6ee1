/*
 * Follows a tool's log from its app folder to standard output. log changes into the folder and
 * reads the tool ID, getLogs makes a client and closes it after the stream, and logsSubscription
 * subscribes with handleEntry as the handler before it waits in Run. handleEntry decodes each
 * message and passes it to printVerbose. An error in decoding goes back to the client, while a
 * failed write is only logged.
 */
#include "cmd/legacy/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "files/files.h"
#include "gqlclient/gqlclient.h"
#include "gqlclient/subscription.h"
#include "internal/dir/dir.h"
#include "internal/gql/gql.h"
#include "internal/output/output.h"
#include "slog/slog.h"

namespace quorvel::cmd::legacy::log {
namespace {

using gqlclient::Json;

// Answers the client for one message: an empty error to go on, or the reason it cannot be read. An
// error handed in is returned as it is. The time is checked before an empty message is dropped, so
// a bad time fails even without text.
base::Error handleEntry(std::FILE* out, const Json& data, const base::Error& err, bool timestamps,
                        bool verbose) {
  if (err) return err;
  const Json& entry = gqlclient::MemberFold(data, "logs");
  // A null "logs" passes this check, while data such as [1] or a "logs" that holds text is
  // refused.
  if (!data.is_object() || (!entry.is_null() && !entry.is_object())) {
    return base::Error::New(
        base::Format("decoding logs: expected an object, got %s", gqlclient::JsonExcerpt(data)));
  }
  auto message = gqlclient::TextMemberFold(entry, "message");
  if (!message) return message.error();
  auto time_text = gqlclient::TextMemberFold(entry, "time");
  if (!time_text) return time_text.error();
  base::Time time{};
  // A null time is no error and leaves `time` at its initial value.
  if (!gqlclient::MemberFold(entry, "time").is_null()) {
    auto parsed = base::ParseRFC3339(*time_text);
    if (!parsed) return base::Error::WrapPrefix("decoding time", parsed.error());
    time = *parsed;
  }
  if (message->empty()) return {};
  printVerbose(out, time, *message, timestamps, verbose);
  return {};
}

}  // namespace

// $appId must match the variable name that logsSubscription passes, and the inner fields the names
// that handleEntry reads.
const std::vector<gqlclient::Field> LogsSubscription = {
    {"logs(appId: $appId)", {{"time"}, {"message"}}}};

void printVerbose(std::FILE* out, const base::Time& time, std::string_view message, bool timestamps,
                  bool verbose) {
  if (!verbose) return;
  std::string line;
  if (timestamps) line = time.RFC3339() + " ";
  line.append(message);
  line += '\n';
  // Flushed for each entry, so that a line shows at once even when the output is a pipe, which
  // stdio would otherwise buffer.
  if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) {
    slog::Error("Error writing message", {{"error", std::string(std::strerror(errno))}});
  }
}

gqlclient::ErrorCallback retryOnce() {
  return gqlclient::RetryOnce(
      [](const base::Error& err) {
        output::PrintErrorDetails("Error occurred subscribing to app logs. Retrying...", err);
      },
      [](const base::Error& first, const base::Error& err) {
        output::PrintError("Error occurred subscribing to app logs",
                           "This does not mean that you app will be unavailable.\nFirst error: "
                           "%s\nSecond error: %s\n",
                           first, err);
      });
}

std::unique_ptr<gqlclient::SubscriptionClient> getClient() {
  auto client = gql::NewSubscriptionClient();
  client->OnError(retryOnce());
  return client;
}

base::Expected<void> logsSubscription(SubscriptionClient& client, std::FILE* out,
                                      std::string_view tool_id, bool timestamps, bool verbose) {
  // The handler holds `out` as a plain pointer, so the file must stay open until Run returns.
  BASE_TRY(client.Subscribe(LogsSubscription, {{"appId", Json(tool_id), "ID"}},
                            [out, timestamps, verbose](const Json& data, const base::Error& err) {
                              return handleEntry(out, data, err, timestamps, verbose);
                            }));
  return client.Run();
}

base::Expected<void> getLogs(const ClientFactory& clients, std::string_view tool_id,
                             bool timestamps) {
  std::unique_ptr<SubscriptionClient> client = clients();
  auto result = logsSubscription(*client, stdout, tool_id, timestamps, true);
  // Closed whether the stream ended well or not; `result` is taken first, so the caller gets the
  // stream's own outcome.
  client->Close();
  return result;
}

void log(const ClientFactory& clients, const LogOptions& options) {
  const cli::Args& args = options.args;
  // With a null buffer getcwd allocates the path, which is freed once app_dir holds its copy.
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) {
    output::PrintUnknownError(files::PathError("getwd", ".", errno));
    return;
  }
  std::string app_dir = args.empty() ? cwd : args[0];
  std::free(cwd);
  // This moves the whole process into the app folder, where the ID is then read, and does not move
  // it back; a caller that goes on must do so itself.
  if (::chdir(app_dir.c_str()) != 0) {
    output::PrintUnknownError(files::PathError("chdir", app_dir, errno));
    return;
  }
  auto tool_id = dir::ReadAppID("");
  if (!tool_id) {
    dir::PrintReadAppIDErrors(tool_id.error(), "");
    return;
  }
  if (auto streamed = getLogs(clients, *tool_id, options.timestamps); !streamed) {
    output::PrintUnknownError(streamed.error());
  }
}

std::unique_ptr<cli::Command> NewLogCmd(ClientFactory clients,
                                        cli::OptionsRunFunc<LogOptions> run) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "log";
  cmd->short_help = "Display running application logs";
  cmd->long_help =
      "This command initiates the logging process, providing last hour of application logs for "
      "monitoring and troubleshooting purposes.";
  cmd->args = cli::MaximumNArgs(1);
  LogOptions& o = cmd->Keep(LogOptions{});
  cmd->Flags().BoolVar(&o.timestamps, "timestamps", 't', false, "Show timestamps for log entries.");
  cmd->run = [&o, clients = std::move(clients), run = std::move(run)](
                 cli::Command&, const cli::Args& args) -> base::Expected<void> {
    o.args = args;
    if (run) return run(o);
    log(clients, o);
    return {};
  };
  return cmd;
}

}  // namespace quorvel::cmd::legacy::log
