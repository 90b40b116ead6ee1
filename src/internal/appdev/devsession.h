// The development session: the HTTP server, the signal task, the watch of
// the module file and the app loop, from start-up to shutdown.
#pragma once

#include <memory>
#include <string>

#include "internal/appdev/os_watcher.h"
#include "internal/appdev/output.h"
#include "internal/appdev/process.h"
#include "internal/appdev/runner.h"
#include "internal/appdevsession/repository.h"
#include "internal/appdevsession/service.h"
#include "internal/server/server.h"

namespace quorvel::appdev {

class devSession {
 public:
  devSession(std::string python_interpreter, std::string module_path, std::string class_name,
             std::string port);

  // Runs until a signal (or a session that cannot be created) ends it;
  // gives the exit status: 1 when the server, the module file or its watch
  // could not be set up, else 0.
  int run();

 private:
  base::Expected<void> validateAppExists();
  base::Expected<void> startServer();
  void awaitExit();

  execCommandExecutor executor_;
  OSFileWatcherFactory fileWatcherFactory_;
  TimeClock clock_;
  appdevsession::InMemoryAppSessionRepository appSessions_;
  appdevsession::AppSessionService appSessionService_;
  std::string port_;
  std::string pythonInterpeterPath_;
  std::string appModulePath_;
  std::string appClassName_;
  ExitChannel exit_{1};
  std::unique_ptr<server::DevServer> server_;
  Clock::duration minUpdateInterval_ = std::chrono::seconds(1);
  std::shared_ptr<Output> output_;
};

// Builds the session and runs it; gives the exit status.
int CreateAndRunDevSession(const std::string& python_interpreter, const std::string& module_path,
                           const std::string& class_name, const std::string& port);

}  // namespace quorvel::appdev
