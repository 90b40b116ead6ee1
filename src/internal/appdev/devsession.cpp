#include "internal/appdev/devsession.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/format.h"
#include "files/files.h"
#include "internal/appdev/outofmemory.h"
#include "slog/slog.h"
#include "term/writer.h"

namespace quorvel::appdev {

namespace {

// How long shutdown gives the killed app to end, so that it does not
// outlive the tool.
constexpr std::chrono::milliseconds kAppGrace{500};

std::string DroppedLogNotice(uint64_t lines) {
  return slog::Logger::RecordNow(
      slog::kLevelWarn,
      base::Format("%d log lines were dropped: the terminal did not keep up",
                   static_cast<long long>(lines)),
      {});
}

std::string CutLogNotice(uint64_t lines, uint64_t bytes, size_t max_text) {
  return slog::Logger::RecordNow(
      slog::kLevelWarn,
      base::Format("%d lines (%d bytes) were left out: a record or report over %d KiB shows only "
                   "its start and end",
                   static_cast<long long>(lines), static_cast<long long>(bytes),
                   static_cast<long long>(max_text >> 10)),
      {});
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
  BASE_TRY(files::Stat(appModulePath_));
  return {};
}

base::Expected<void> devSession::startServer() {
  if (server_) throw std::logic_error("can only run server once per session");
  // Port 0 would listen on a port of the system's choosing (one for each
  // address) while the app is told port 0.
  if (!port_.empty() && port_.find_first_not_of('0') == std::string::npos) {
    return base::Fail(base::Format("listen tcp: address 127.0.0.1:%s: invalid port", port_));
  }
  server_ = server::CreateServer(port_, appSessions_, appSessionService_, {server::SPAMRegister},
                                 "/query", "/playground");
  return server_->ListenAndServe();
}

// The first SIGINT, SIGTERM or SIGHUP (the terminal went away) ends the
// session. The handlers stay, so later ones change nothing.
void devSession::setupSystemSignal() {
  signals_.add(SIGINT);
  signals_.add(SIGTERM);
  signals_.add(SIGHUP);
  signals_.async_wait([this](const boost::system::error_code& ec, int) {
    if (!ec) exit_.try_send(boost::system::error_code{});
  });
}

asio::awaitable<void> devSession::awaitExit() {
  co_await exit_.async_receive(asio::as_tuple(asio::use_awaitable));
  // The last line printed: the output takes no message after it.
  output_->Stopping();
  if (server_) server_->Close();
  if (runner_) co_await runner_->Stop(kAppGrace);
  io_.stop();
}

void devSession::FlushOutput() { output_->Flush(kTerminalFlushLimit); }

int devSession::run() {
  InstallOutOfMemoryHandler();
  ThreadRole role("the session's event loop");
  // A helper that leaves its parent's group (setsid) stays below the tool,
  // so that it ends with the reader or the app that started it.
  if (auto adopted = BecomeSubreaper(); !adopted) {
    slog::Debug("helpers of the app that leave its group are not adopted",
                {{"error", adopted.error()}});
  }
  reaper_.emplace(io_.get_executor());
  slog::Debug(
      "running session",
      {{"session", base::Format("devSession{port: %q, python: %q, module: %q, class: %q}", port_,
                                pythonInterpeterPath_, appModulePath_, appClassName_)}});
  // Writes to a closed pipe fail instead of ending the tool.
  std::signal(SIGPIPE, SIG_IGN);
  output_->StartingApp(port_);
  // A port that cannot be listened on would leave the app talking to
  // whatever holds it: the session ends before any app starts.
  if (auto started = startServer(); !started) {
    output_->ErrorStartingServer(started.error());
    return 1;
  }
  setupSystemSignal();
  if (auto exists = validateAppExists(); !exists) {
    output_->AppModuleNotFound(exists.error());
    server_->Close();
    return 1;
  }
  auto watch = WatchAppChanges(io_.get_executor(), appModulePath_, fileWatcherFactory_, clock_,
                               minUpdateInterval_);
  if (!watch) {
    output_->ErrorWatchingAppFiles(watch.error());
    server_->Close();
    return 1;
  }
  watch_.emplace(std::move(*watch));
  runner_.emplace(io_.get_executor(), worker_.get_executor(), executor_, appSessions_,
                  appSessionService_, port_, pythonInterpeterPath_, appModulePath_, appClassName_,
                  exit_, *output_);
  asio::co_spawn(io_, handleAppChanges(*runner_, watch_->Changes(), *output_), asio::detached);
  asio::co_spawn(io_, awaitExit(), asio::detached);
  io_.run();
  return 0;
}

int CreateAndRunDevSession(const std::string& python_interpreter, const std::string& module_path,
                           const std::string& class_name, const std::string& port) {
  // The session logs from its event loop and the server's threads: its
  // records are queued, as its terminal output is, so that a standard error
  // that does not read holds none of them.
  const int log_level = slog::Default().min_level();
  auto log = std::make_shared<term::QueuedWriter>(STDERR_FILENO, kMaxLogQueue, DroppedLogNotice,
                                                  kTerminalFlushLimit, CutLogNotice);
  slog::SetDefault(std::make_unique<slog::Logger>(log, log_level));
  auto session = std::make_unique<devSession>(python_interpreter, module_path, class_name, port);
  int status = session->run();
  const auto flush_start = std::chrono::steady_clock::now();
  session->FlushOutput();
  const auto flush_left = kTerminalFlushLimit - (std::chrono::steady_clock::now() - flush_start);
  log->Flush(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(flush_left),
                      std::chrono::milliseconds(0)));
  if (status != 0) {
    // What the command prints next, and later records, keep their order.
    slog::SetDefault(std::make_unique<slog::Logger>(stderr, log_level));
    return status;
  }
  // Nothing else is stopped or waited for: an operation still running on
  // the server's threads, or a definition still being read on the worker,
  // ends with the process. The session is left standing for them. A
  // terminal that does not read is not waited for either: standard output
  // and standard error are written only by the session's output and its
  // log, each through its own queue.
  std::_Exit(0);
}

}  // namespace quorvel::appdev
