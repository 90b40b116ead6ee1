#include "internal/appdev/runner.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "internal/appdevsession/difference.h"
#include "slog/slog.h"

namespace quorvel::appdev {

namespace as = appdevsession;

void RelayLines(std::stop_token stop, int fd, Output& output) {
  std::string buf;
  bool too_long = false;
  char chunk[16384];
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    output.PrintAppLogLine(line);
  };
  while (!stop.stop_requested()) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    if (too_long) continue;
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start + 1 > kMaxAppLineLength) {
        too_long = true;
        break;
      }
      emit(std::string_view(buf).substr(start, nl - start));
    }
    if (too_long) {
      buf.clear();
      continue;
    }
    buf.erase(0, start);
    // A line without its end that already fills the limit cannot fit.
    if (buf.size() >= kMaxAppLineLength) {
      too_long = true;
      buf.clear();
    }
  }
  if (!too_long && !buf.empty() && !stop.stop_requested()) emit(buf);
}

appRunner::appRunner(commandExecutor& executor, as::AppSessionRepository& sessions,
                     as::AppSessionService service, std::string port,
                     std::string python_interpreter, std::string module_path,
                     std::string class_name, ExitChannel& exit, Output& output)
    : executor_(executor),
      appSessions_(sessions),
      appSessionService_(std::move(service)),
      port_(std::move(port)),
      pythonInterpeterPath_(std::move(python_interpreter)),
      appModulePath_(std::move(module_path)),
      appClassName_(std::move(class_name)),
      exit_(exit),
      output_(output) {}

appRunner::~appRunner() {
  KillCurrent();
  // Each process is reaped as its command goes, then its relays end.
  killed_.clear();
}

void appRunner::KillCurrent() {
  if (!cmd_) return;
  if (auto killed = cmd_->cmd->Kill(); !killed) {
    slog::Info("error killing python app process", {{"error", killed.error()}});
  }
  killed_.push_back(std::move(cmd_));
}

void appRunner::Run(std::stop_token stop) {
  KillCurrent();
  std::optional<as::AppDefinition> definition = readApp(stop);
  if (!definition) {
    output_.AwaitingAppChanges();
    return;
  }
  auto session = updateExistingSession(*definition);
  if (!session) {
    session = appSessions_.Create(*definition);
    if (!session) {
      output_.ErrorCreatingAppSession(session.error());
      signalExit();
      output_.AwaitingAppChanges();
      return;
    }
    session->Read([](const as::AppSession& s) {
      slog::Debug(
          "created session",
          {{"name", s.Name}, {"id", s.ID}, {"elements", static_cast<uint64_t>(s.Elements.size())}});
    });
  }
  cmd_ = runApp(*session);
  // Apps killed before the last one have long ended: their relays are done.
  if (killed_.size() > 1) killed_.erase(killed_.begin(), killed_.end() - 1);
  output_.AwaitingAppChanges();
}

std::optional<as::AppDefinition> appRunner::readApp(std::stop_token stop) {
  std::unique_ptr<command> reader = executor_.Create(
      pythonInterpeterPath_, {"-m", "quorvel", "read", appModulePath_, appClassName_});
  CommandOutput out;
  {
    // A session that stops does not wait for a reader that hangs.
    std::stop_callback on_stop(stop, [&] { (void)reader->Kill(); });
    out = reader->Output();
  }
  if (out.error) {
    slog::Debug("Error reading app definition", {{"error", out.error}});
    output_.ErrorReadingApp(out.output, out.error);
    return std::nullopt;
  }
  auto parsed = as::ParseAppDefinition(out.output);
  if (!parsed) {
    slog::Warn("Error parsing app definition", {{"error", parsed.error()}});
    output_.ErrorParsingApp(parsed.error());
    return std::nullopt;
  }
  if (parsed->App) {
    slog::Debug("Read app definition", {{"name", parsed->App->Name}});
    return std::move(parsed->App);
  }
  if (parsed->Error) output_.ErrorLoadingApp(*parsed->Error);
  return std::nullopt;
}

base::Expected<as::LiveAppSession> appRunner::updateExistingSession(
    const as::AppDefinition& definition) {
  auto read = appSessions_.Read(0);
  if (!read) return base::Fail(read.error());
  as::LiveAppSession current = *read;
  as::AppSessionDifference diff = current.Read(
      [&](const as::AppSession& s) { return as::GetAppSessionDifference(definition, s); });
  slog::Debug("got app session difference",
              {{"added", static_cast<uint64_t>(diff.Added.size())},
               {"removed", static_cast<uint64_t>(diff.Removed.size())}});
  for (const as::AppSessionElement& e : diff.Added) {
    auto added = appSessionService_.AddElement(as::kServerClientID, e);
    if (!added) {
      slog::Debug("error adding element after update", {{"error", added.error()}});
      output_.ErrorUpdateAddingElement();
      continue;
    }
    slog::Debug("added element", {{"elementID", e.ID}, {"name", e.Name}});
    current = *added;
  }
  for (const as::AppSessionElement& e : diff.Removed) {
    slog::Debug("handling removed element", {{"element", e.String()}});
    auto removed = appSessionService_.RemoveElement(as::kServerClientID, e);
    if (!removed) {
      slog::Info("error removing element after update", {{"error", removed.error()}});
      output_.ErrorUpdateRemovingElement();
      continue;
    }
    current = *removed;
  }
  for (const as::AppSessionElement& e : diff.Updated) {
    slog::Debug("handling updated element", {{"element", e.String()}});
    auto updated = appSessionService_.UpdateElementLabel(as::kServerClientID, e);
    if (!updated) {
      slog::Info("error updating element after update", {{"error", updated.error()}});
      output_.ErrorUpdateUpdatingElement();
      continue;
    }
    current = *updated;
  }
  return current;
}

std::unique_ptr<appRunner::RunningApp> appRunner::runApp(const as::LiveAppSession& session) {
  std::string graphql_url = "http://localhost:" + port_ + "/query";
  std::string graphql_ws_url = "ws://localhost:" + port_ + "/query";
  auto app = std::make_unique<RunningApp>();
  app->cmd =
      executor_.Create(pythonInterpeterPath_, {"-m", "quorvel", "run", "--graphql-url", graphql_url,
                                               "--graphql-ws-url", graphql_ws_url, appModulePath_,
                                               appClassName_, std::to_string(session.ID())});
  app->cmd->SetEnv("PYTHONUNBUFFERED", "1");
  const char* path = std::getenv("PATH");
  app->cmd->SetEnv("PATH", path ? path : "");
  wrapAppOutput(*app, true);
  wrapAppOutput(*app, false);
  if (auto started = app->cmd->Start(); !started) {
    slog::Debug("could not start app", {{"error", started.error()}});
    output_.ErrorStartingApp(started.error());
    return nullptr;
  }
  output_.StartedApp();
  return app;
}

void appRunner::wrapAppOutput(RunningApp& app, bool stdout_stream) {
  auto pipe = stdout_stream ? app.cmd->StdoutPipe() : app.cmd->StderrPipe();
  if (!pipe) {
    output_.ErrorGettingAppOutputStream(stdout_stream ? "stdout" : "stderr");
    return;
  }
  app.relays.emplace_back([fd = *pipe, &output = output_](std::stop_token stop) {
    RelayLines(stop, fd->get(), output);
  });
}

void appRunner::signalExit() { exit_.TrySend(ExitSignal{}); }

void handleAppChanges(std::stop_token stop, appRunner& runner, ChangeChannel& changes,
                      Output& output) {
  for (;;) {
    runner.Run(stop);
    if (stop.stop_requested()) return;
    std::optional<std::string> changed = changes.Receive(stop);
    if (!changed) return;
    output.FileUpdatedRestartingApp();
  }
}

}  // namespace quorvel::appdev
