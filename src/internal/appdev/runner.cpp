/*
 * Each pass kills the running app, has a separate interpreter process print the app's definition,
 * applies that to session 0 or creates a session, and starts the app with its two output streams
 * relayed line by line. Processes and pipes are handled on the loop's executor, while parsing and
 * store work go to the worker and the pass waits for them. The loop at the end makes one pass at a
 * time, but Stop can come in while a pass is suspended. That is why stopped_ is tested again after
 * the waits, before a message is printed or an app started.
 */
#include "internal/appdev/runner.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <new>
#include <vector>

#include "internal/appdev/outofmemory.h"
#include "internal/appdevsession/difference.h"
#include "slog/slog.h"

namespace quorvel::appdev {

namespace as = appdevsession;

namespace {

// Runs f on executor and gives its result back on the caller's executor.
template <typename F>
auto OnExecutor(const asio::any_io_executor& executor, F f) -> asio::awaitable<decltype(f())> {
  using Result = decltype(f());
  // What co_spawn hands back must have an empty state.
  std::optional<Result> result = co_await asio::co_spawn(
      executor, [&f]() -> asio::awaitable<std::optional<Result>> { co_return f(); },
      asio::use_awaitable);
  // If f throws, the co_await above rethrows and this line is not reached. f itself stays alive
  // for the worker, since this frame is suspended until the spawned coroutine is done.
  co_return std::move(*result);
}

}  // namespace

// Bytes collect in buf until a line end turns up, so a line split over several reads comes out
// whole. The pipe is taken by value and closes when the coroutine ends.
asio::awaitable<void> RelayLines(asio::posix::stream_descriptor pipe, Output& output) {
  std::string buf;
  bool too_long = false;
  std::vector<char> chunk(16384);
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    output.PrintAppLogLine(line);
  };
  for (;;) {
    auto [ec, n] =
        co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    // The end of the pipe arrives as an error too. A last line without a line end is still printed
    // after the loop.
    if (ec) break;
    // too_long is not set back, so later short lines are dropped as well.
    if (too_long) continue;
    buf.append(chunk.data(), n);
    size_t start = 0;
    for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
      // The line end counts: 65535 bytes and '\n' still pass, 65536 bytes and '\n' do not.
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
    // For "a\nb\nc" start is now 4, so just "c" stays for the next read.
    buf.erase(0, start);
    // A line without its end that already fills the limit cannot fit.
    if (buf.size() >= kMaxAppLineLength) {
      too_long = true;
      buf.clear();
    }
  }
  if (!too_long && !buf.empty()) emit(buf);
}

appRunner::appRunner(asio::any_io_executor io, asio::any_io_executor worker,
                     commandExecutor& executor, as::AppSessionRepository& sessions,
                     as::AppSessionService service, std::string port,
                     std::string python_interpreter, std::string module_path,
                     std::string class_name, ExitChannel& exit, Output& output)
    : io_(std::move(io)),
      worker_(std::move(worker)),
      executor_(executor),
      appSessions_(sessions),
      appSessionService_(std::move(service)),
      port_(std::move(port)),
      pythonInterpeterPath_(std::move(python_interpreter)),
      appModulePath_(std::move(module_path)),
      appClassName_(std::move(class_name)),
      exit_(exit),
      output_(output) {}

// A kill that fails is logged and the command is dropped all the same, so a second call finds
// nothing to kill.
void appRunner::KillCurrent() {
  if (!cmd_) return;
  if (auto killed = cmd_->Kill(); !killed) {
    slog::Info("error killing python app process", {{"error", killed.error()}});
  }
  // Its relays and its reaping go on without the command.
  cmd_.reset();
}

asio::awaitable<void> appRunner::Stop(std::chrono::milliseconds app_grace) {
  // Set before the kills, because a pass that resumes once its reader is killed must already see
  // it.
  stopped_ = true;
  if (reader_) (void)reader_->Kill();
  if (cmd_) (void)cmd_->Kill();
  executor_.KillLeftovers();
  // The command is kept here, unlike in KillCurrent, because its exit is still awaited.
  if (cmd_) co_await cmd_->AwaitExit(app_grace);
}

asio::awaitable<void> appRunner::Run() {
  KillCurrent();
  // What the old app and the last reader left behind goes before the read.
  executor_.KillLeftovers();
  std::optional<as::AppDefinition> definition = co_await readApp();
  // Tested before the empty definition, since readApp gives none when stopped too, and the waiting
  // message would then be printed. Stop may also have come during the parse, after readApp's own
  // test.
  if (stopped_) co_return;
  if (!definition) {
    output_.AwaitingAppChanges();
    co_return;
  }
  // An error of the store's Create, else the session to run.
  auto session = co_await OnExecutor(worker_, [&]() -> base::Expected<as::LiveAppSession> {
    ThreadRole role("the worker that applies the app definition to the session");
    auto updated = updateExistingSession(*definition);
    // An update fails when session 0 cannot be read. Its error is dropped and taken as a sign that
    // a session has to be created.
    if (updated) return updated;
    auto created = appSessions_.Create(*definition);
    if (!created) return created;
    created->Read([](const as::AppSession& s) {
      slog::Debug(
          "created session",
          {{"name", s.Name}, {"id", s.ID}, {"elements", static_cast<uint64_t>(s.Elements.size())}});
    });
    return created;
  });
  if (stopped_) co_return;
  if (!session) {
    // A definition that cannot be read just waits for the next change, but a failed Create also
    // asks for the end of the session.
    output_.ErrorCreatingAppSession(session.error());
    signalExit();
    output_.AwaitingAppChanges();
    co_return;
  }
  // Null if the start failed, so the next pass has nothing to kill.
  cmd_ = runApp(*session);
  output_.AwaitingAppChanges();
}

asio::awaitable<std::optional<as::AppDefinition>> appRunner::readApp() {
  std::unique_ptr<command> reader = executor_.Create(
      pythonInterpeterPath_, {"-m", "quorvel", "read", appModulePath_, appClassName_});
  // A borrowed pointer through which Stop can kill the reader while this coroutine waits for its
  // output.
  reader_ = reader.get();
  CommandOutput out;
  try {
    out = co_await reader->Output();
  } catch (const std::bad_alloc&) {
    (void)reader->Kill();
    // Running out of memory becomes an ordinary read error and is reported below like a reader
    // that failed.
    out = CommandOutput{"", base::Error::New("out of memory while taking the reader's output")};
  }
  // Cleared as soon as the wait is over, so that a later Stop does not reach for a command that is
  // gone.
  reader_ = nullptr;
  // The reader's helpers, those that left its group included, do not
  // outlive it.
  executor_.KillLeftovers();
  // A reader killed because the session ends has nothing to say.
  if (stopped_) co_return std::nullopt;
  if (out.error) {
    slog::Debug("Error reading app definition", {{"error", out.error}});
    output_.ErrorReadingApp(out.output, out.error);
    co_return std::nullopt;
  }
  co_return co_await OnExecutor(worker_, [&]() -> std::optional<as::AppDefinition> {
    ThreadRole role("the worker that reads the app definition");
    // Holds the out-of-memory error from the start: if the parse throws, nothing is assigned and
    // the test below finds this error.
    base::Expected<as::ParseAppDefinitionResult> parsed = base::Fail("out of memory");
    try {
      parsed = as::ParseAppDefinition(out.output);
    } catch (const std::bad_alloc&) {
      // What the parse built is freed by now: the session carries on.
      out.output = std::string();
    }
    if (!parsed) {
      slog::Warn("Error parsing app definition", {{"error", parsed.error()}});
      output_.ErrorParsingApp(parsed.error());
      return std::nullopt;
    }
    if (parsed->App) {
      slog::Debug("Read app definition", {{"name", parsed->App->Name}});
      return std::move(parsed->App);
    }
    // Text that parses can still carry a load error: {"error": {"modulenotfound": {"module":
    // "m"}}} ends here, while "not json" has already failed above.
    if (parsed->Error) output_.ErrorLoadingApp(*parsed->Error);
    return std::nullopt;
  });
}

namespace {

// One kind of change of the difference, as the runner applies it.
struct ChangeStep {
  // Refers into the difference, so a step must not outlive it.
  const std::vector<as::AppSessionElement>& elements;
  // A member pointer lets additions and label changes share one loop.
  base::Expected<as::LiveAppSession> (as::AppSessionService::*apply)(std::string_view,
                                                                     const as::AppSessionElement&);
  const char* handling = nullptr;  // debug line before each change, or none
  int failed_level;
  const char* failed;
  void (Output::*report)();
  const char* applied = nullptr;  // debug line after each change, or none
};

}  // namespace

// An error comes back when session 0 cannot be read. A single change that fails is reported and
// skipped, and the rest still go ahead.
base::Expected<as::LiveAppSession> appRunner::updateExistingSession(
    const as::AppDefinition& definition) {
  BASE_ASSIGN_OR_RETURN(as::LiveAppSession current, appSessions_.Read(0));
  // Compared once, before the first change, and every step below works from this result.
  as::AppSessionDifference diff = current.Read(
      [&](const as::AppSession& s) { return as::GetAppSessionDifference(definition, s); });
  slog::Debug("got app session difference",
              {{"added", static_cast<uint64_t>(diff.Added.size())},
               {"removed", static_cast<uint64_t>(diff.Removed.size())}});
  // Every addition, then every removal, then every label change.
  const ChangeStep additions{.elements = diff.Added,
                             .apply = &as::AppSessionService::AddElement,
                             .failed_level = slog::kLevelDebug,
                             .failed = "error adding element after update",
                             .report = &Output::ErrorUpdateAddingElement,
                             .applied = "added element"};
  const ChangeStep updates{.elements = diff.Updated,
                           .apply = &as::AppSessionService::UpdateElementLabel,
                           .handling = "handling updated element",
                           .failed_level = slog::kLevelInfo,
                           .failed = "error updating element after update",
                           .report = &Output::ErrorUpdateUpdatingElement};
  auto apply = [&](const ChangeStep& step) {
    for (const as::AppSessionElement& e : step.elements) {
      if (step.handling) slog::Debug(step.handling, {{"element", e.String()}});
      auto changed = (appSessionService_.*step.apply)(as::kServerClientID, e);
      if (!changed) {
        slog::Default().Log(step.failed_level, step.failed, {{"error", changed.error()}});
        (output_.*step.report)();
        continue;
      }
      if (step.applied) slog::Debug(step.applied, {{"elementID", e.ID}, {"name", e.Name}});
      // current ends up as the session after the last change that worked; a failed one leaves it
      // as it was.
      current = *changed;
    }
  };
  apply(additions);
  // Removed together: a renamed container takes all of its descendants
  // with it, and one by one each would move the rest of the list.
  for (const as::AppSessionElement& e : diff.Removed) {
    slog::Debug("handling removed element", {{"element", e.String()}});
  }
  std::vector<base::Expected<void>> removed;
  auto after_removal =
      appSessionService_.RemoveElements(as::kServerClientID, diff.Removed, &removed);
  for (const base::Expected<void>& outcome : removed) {
    if (outcome) continue;
    slog::Info("error removing element after update", {{"error", outcome.error()}});
    output_.ErrorUpdateRemovingElement();
  }
  // The outcomes above concern single elements. If the call as a whole gave no session, current
  // stays as the additions left it.
  if (after_removal) current = *after_removal;
  apply(updates);
  return current;
}

std::unique_ptr<command> appRunner::runApp(const as::LiveAppSession& session) {
  std::string graphql_url = "http://localhost:" + port_ + "/query";
  std::string graphql_ws_url = "ws://localhost:" + port_ + "/query";
  std::unique_ptr<command> app =
      executor_.Create(pythonInterpeterPath_, {"-m", "quorvel", "run", "--graphql-url", graphql_url,
                                               "--graphql-ws-url", graphql_ws_url, appModulePath_,
                                               appClassName_, std::to_string(session.ID())});
  // Python then does not hold its output back in a buffer, so lines reach the relay as they are
  // printed.
  app->SetEnv("PYTHONUNBUFFERED", "1");
  const char* path = std::getenv("PATH");
  // A std::string cannot be built from a null pointer, so an unset PATH is passed on as an empty
  // one.
  app->SetEnv("PATH", path ? path : "");
  // Both relays are set up before the start, so the app's first lines already have a reader.
  wrapAppOutput(*app, true);
  wrapAppOutput(*app, false);
  if (auto started = app->Start(); !started) {
    slog::Debug("could not start app", {{"error", started.error()}});
    output_.ErrorStartingApp(started.error());
    return nullptr;
  }
  output_.StartedApp();
  return app;
}

// The relay keeps a reference to output_ and can go on after the command is dropped, so the Output
// has to live as long as relays run.
void appRunner::wrapAppOutput(command& app, bool stdout_stream) {
  auto pipe = stdout_stream ? app.StdoutPipe() : app.StderrPipe();
  if (!pipe) {
    // A missing pipe costs just this stream: the app is started anyway.
    output_.ErrorGettingAppOutputStream(stdout_stream ? "stdout" : "stderr");
    return;
  }
  // The relay ends with the pipe (or with the loop): it needs no owner.
  asio::co_spawn(io_, RelayLines(asio::posix::stream_descriptor(io_, pipe->Release()), output_),
                 asio::detached);
}

// try_send does not wait. If the channel is already full the signal is dropped, which loses
// nothing, as the value in it asks for the same end.
void appRunner::signalExit() { exit_.try_send(boost::system::error_code{}); }

asio::awaitable<void> handleAppChanges(appRunner& runner, ChangeChannel& changes, Output& output) {
  for (;;) {
    // The next change is received after the pass has ended, so two passes do not overlap.
    co_await runner.Run();
    auto [ec, changed] = co_await changes.async_receive(asio::as_tuple(asio::use_awaitable));
    // A closed channel shows up as an error and is the normal end of the loop. The changed path
    // itself is not used: whatever changed, the whole app is read again.
    if (ec) co_return;
    output.FileUpdatedRestartingApp();
  }
}

}  // namespace quorvel::appdev
