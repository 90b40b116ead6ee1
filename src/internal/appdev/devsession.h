// The development session: the HTTP server, the signal task, the watch of
// the module file and the app loop, from start-up to shutdown.
//
// The session's own work (signals, the watch, the reader's and the app's
// pipes, the app loop) runs on one event loop, run by the thread that calls
// run; reading a definition and applying it to the session run on one
// worker thread beside it. The server has its I/O and operation threads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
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
  // could not be set up, else 0. After a session that ran, work may still
  // be under way on the worker and the server's operation threads: the
  // process is to end without waiting for it.
  int run();

  // Gives the terminal at most kTerminalFlushLimit to take what waits.
  void FlushOutput();

 private:
  base::Expected<void> validateAppExists();
  base::Expected<void> startServer();
  void setupSystemSignal();
  asio::awaitable<void> awaitExit();

  asio::io_context io_{1};
  asio::thread_pool worker_{1};
  execCommandExecutor executor_{io_.get_executor()};
  OSFileWatcherFactory fileWatcherFactory_{io_.get_executor()};
  TimeClock clock_;
  appdevsession::InMemoryAppSessionRepository appSessions_;
  appdevsession::AppSessionService appSessionService_;
  std::string port_;
  std::string pythonInterpeterPath_;
  std::string appModulePath_;
  std::string appClassName_;
  ExitChannel exit_{io_.get_executor(), 1};
  asio::signal_set signals_{io_};
  std::unique_ptr<server::DevServer> server_;
  Clock::duration minUpdateInterval_ = std::chrono::seconds(1);
  std::shared_ptr<TerminalOutput> output_;
  std::optional<AppChangeWatch> watch_;
  std::optional<appRunner> runner_;
  // Last: it goes before the loop its task runs on.
  std::optional<OrphanReaper> reaper_;
};

// The most log records, in bytes, that wait for a standard error that does
// not keep up; past it records are dropped, and a record tells how many.
inline constexpr size_t kMaxLogQueue = 1u << 20;

// Builds the session and runs it, with the process's logger queued on
// standard error (at most kMaxLogQueue waiting) for the session's time.
// After a session that ran, the process ends here with status 0 (after at
// most kTerminalFlushLimit for the terminal to take the last lines and
// records); the status is given back only when the
// session could not be set up. Out of memory, the process ends with status
// 1 and a line on standard error that names what ran out.
int CreateAndRunDevSession(const std::string& python_interpreter, const std::string& module_path,
                           const std::string& class_name, const std::string& port);

}  // namespace quorvel::appdev
