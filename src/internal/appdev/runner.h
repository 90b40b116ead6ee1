// The app runner: reads the app through the interpreter, brings the live
// session up to date with what it read, and (re)starts the app with its
// output relayed to the terminal. The app loop runs it at start and after
// every change of the module file.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "internal/appdev/output.h"
#include "internal/appdev/process.h"
#include "internal/appdev/watcher.h"
#include "internal/appdevsession/definition.h"
#include "internal/appdevsession/repository.h"
#include "internal/appdevsession/service.h"

namespace quorvel::appdev {

struct ExitSignal {};
using ExitChannel = base::Channel<ExitSignal>;

// The longest line of the app's output, its line end included.
inline constexpr size_t kMaxAppLineLength = 65536;

// Copies the lines of a pipe to output.PrintAppLogLine until the pipe ends,
// a read fails, a line is longer than the limit or stop is requested. After
// a line that is too long the rest is read and dropped, so that the app
// never blocks on a full pipe.
void RelayLines(std::stop_token stop, int fd, Output& output);

class appRunner {
 public:
  appRunner(commandExecutor& executor, appdevsession::AppSessionRepository& sessions,
            appdevsession::AppSessionService service, std::string port,
            std::string python_interpreter, std::string module_path, std::string class_name,
            ExitChannel& exit, Output& output);
  // Kills the running app and waits until every app process has been reaped.
  ~appRunner();

  // Kills the running app, reads the app anew and starts it. A stop request
  // also ends a reader that is still running.
  void Run(std::stop_token stop = {});

 private:
  // One started app with its two relays.
  struct RunningApp {
    std::unique_ptr<command> cmd;
    std::vector<std::jthread> relays;
  };

  std::optional<appdevsession::AppDefinition> readApp(std::stop_token stop);
  base::Expected<appdevsession::LiveAppSession> updateExistingSession(
      const appdevsession::AppDefinition& definition);
  std::unique_ptr<RunningApp> runApp(const appdevsession::LiveAppSession& session);
  void wrapAppOutput(RunningApp& app, bool stdout_stream);
  void signalExit();
  void KillCurrent();

  commandExecutor& executor_;
  appdevsession::AppSessionRepository& appSessions_;
  appdevsession::AppSessionService appSessionService_;
  std::string port_;
  std::string pythonInterpeterPath_;
  std::string appModulePath_;
  std::string appClassName_;
  ExitChannel& exit_;
  Output& output_;
  std::unique_ptr<RunningApp> cmd_;
  // Killed apps whose relays may still be copying their last lines.
  std::vector<std::unique_ptr<RunningApp>> killed_;
};

// The app loop: Run at once, then after every changed path until the
// channel closes or stop is requested.
void handleAppChanges(std::stop_token stop, appRunner& runner, ChangeChannel& changes,
                      Output& output);

}  // namespace quorvel::appdev
