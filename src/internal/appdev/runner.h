// The app runner: reads the app through the interpreter, brings the live
// session up to date with what it read, and (re)starts the app with its
// output relayed to the terminal. The app loop runs it at start and after
// every change of the module file.
//
// The runner lives on the session's event loop (an io_context run by one
// thread): the reader's and the app's pipes are read there. Reading the
// definition and applying it to the session, which may take long for a
// large app, run on a worker executor meanwhile, so that the loop stays
// free to take a signal.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <memory>
#include <optional>
#include <string>

#include "internal/appdev/output.h"
#include "internal/appdev/process.h"
#include "internal/appdev/watcher.h"
#include "internal/appdevsession/definition.h"
#include "internal/appdevsession/repository.h"
#include "internal/appdevsession/service.h"

namespace quorvel::appdev {

// Holds one value: the session is to end.
using ExitChannel = asio::experimental::channel<void(boost::system::error_code)>;

// The longest line of the app's output, its line end included.
inline constexpr size_t kMaxAppLineLength = 65536;

// Copies the lines of a pipe to output.PrintAppLogLine until the pipe ends,
// a read fails or a line is longer than the limit. After a line that is too
// long the rest is read and dropped, so that the app never blocks on a full
// pipe.
asio::awaitable<void> RelayLines(asio::posix::stream_descriptor pipe, Output& output);

class appRunner {
 public:
  // io is the session's loop, on which every call is made; worker runs the
  // reading of definitions.
  appRunner(asio::any_io_executor io, asio::any_io_executor worker, commandExecutor& executor,
            appdevsession::AppSessionRepository& sessions, appdevsession::AppSessionService service,
            std::string port, std::string python_interpreter, std::string module_path,
            std::string class_name, ExitChannel& exit, Output& output);

  // Kills the running app, reads the app anew and starts it.
  asio::awaitable<void> Run();

  // The session ends: a reader still running is killed and what it wrote is
  // dropped; the Run under way prints nothing more and starts no app. The
  // app is killed too and given at most app_grace to end.
  asio::awaitable<void> Stop(std::chrono::milliseconds app_grace);

 private:
  asio::awaitable<std::optional<appdevsession::AppDefinition>> readApp();
  base::Expected<appdevsession::LiveAppSession> updateExistingSession(
      const appdevsession::AppDefinition& definition);
  std::unique_ptr<command> runApp(const appdevsession::LiveAppSession& session);
  void wrapAppOutput(command& app, bool stdout_stream);
  void signalExit();
  void KillCurrent();

  asio::any_io_executor io_;
  asio::any_io_executor worker_;
  commandExecutor& executor_;
  appdevsession::AppSessionRepository& appSessions_;
  appdevsession::AppSessionService appSessionService_;
  std::string port_;
  std::string pythonInterpeterPath_;
  std::string appModulePath_;
  std::string appClassName_;
  ExitChannel& exit_;
  Output& output_;
  std::unique_ptr<command> cmd_;
  command* reader_ = nullptr;  // while a reader runs
  bool stopped_ = false;
};

// The app loop: Run at once, then after every changed path until the
// channel closes.
asio::awaitable<void> handleAppChanges(appRunner& runner, ChangeChannel& changes, Output& output);

}  // namespace quorvel::appdev
