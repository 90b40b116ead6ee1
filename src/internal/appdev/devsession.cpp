#include "internal/appdev/devsession.h"

#include <csignal>
#include <ctime>
#include <thread>

#include "base/format.h"
#include "files/files.h"
#include "slog/slog.h"

namespace quorvel::appdev {

namespace {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts afterwards, so that only the signal task takes them; the children
// get the default dispositions back. Writes to a closed pipe fail instead
// of ending the tool.
void BlockSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// The signal task: the first SIGINT or SIGTERM ends the session. Later ones
// stay blocked and change nothing.
std::jthread setupSystemSignal(ExitChannel& exit) {
  return std::jthread([&exit](std::stop_token stop) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    timespec wait{0, 100 * 1000 * 1000};
    while (!stop.stop_requested()) {
      int sig = sigtimedwait(&set, nullptr, &wait);
      if (sig == SIGINT || sig == SIGTERM) {
        exit.TrySend(ExitSignal{});
        return;
      }
    }
  });
}

}  // namespace

devSession::devSession(std::string python_interpreter, std::string module_path,
                       std::string class_name, std::string port)
    : appSessionService_(appdevsession::NewAppSessionService(appSessions_)),
      port_(std::move(port)),
      pythonInterpeterPath_(std::move(python_interpreter)),
      appModulePath_(std::move(module_path)),
      appClassName_(std::move(class_name)),
      output_(NewTerminalOutput(appModulePath_, appClassName_)) {}

base::Expected<void> devSession::validateAppExists() {
  auto st = files::Stat(appModulePath_);
  if (!st) return base::Fail(st.error());
  return {};
}

base::Expected<void> devSession::startServer() {
  if (server_) throw std::logic_error("can only run server once per session");
  server_ = server::CreateServer(port_, appSessions_, appSessionService_, {server::SPAMRegister},
                                 "/query", "/playground");
  return server_->ListenAndServe();
}

int devSession::run() {
  slog::Debug(
      "running session",
      {{"session", base::Format("devSession{port: %q, python: %q, module: %q, class: %q}", port_,
                                pythonInterpeterPath_, appModulePath_, appClassName_)}});
  BlockSignals();
  output_->StartingApp(port_);
  // A port that cannot be listened on would leave the app talking to
  // whatever holds it: the session ends before any app starts.
  if (auto started = startServer(); !started) {
    output_->ErrorStartingServer(started.error());
    return 1;
  }
  std::jthread signals = setupSystemSignal(exit_);
  if (auto exists = validateAppExists(); !exists) {
    output_->AppModuleNotFound(exists.error());
    server_->Close();
    return 1;
  }
  auto watch = WatchAppChanges(appModulePath_, fileWatcherFactory_, clock_, minUpdateInterval_);
  if (!watch) {
    output_->ErrorWatchingAppFiles(watch.error());
    server_->Close();
    return 1;
  }
  {
    appRunner runner(executor_, appSessions_, appSessionService_, port_, pythonInterpeterPath_,
                     appModulePath_, appClassName_, exit_, *output_);
    std::jthread loop(
        [&](std::stop_token stop) { handleAppChanges(stop, runner, watch->Changes(), *output_); });
    awaitExit();
    // The loop stops first; the runner then kills the app and reaps it.
    loop.request_stop();
    loop.join();
  }
  return 0;
}

void devSession::awaitExit() {
  exit_.Receive();
  output_->Stopping();
  if (server_) {
    server_->Close();
    server_.reset();
  }
}

int CreateAndRunDevSession(const std::string& python_interpreter, const std::string& module_path,
                           const std::string& class_name, const std::string& port) {
  devSession session(python_interpreter, module_path, class_name, port);
  return session.run();
}

}  // namespace quorvel::appdev
