#include "internal/appdev/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "slog/slog.h"

extern char** environ;

namespace quorvel::appdev {

namespace {

std::string Join(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out + "]";
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return base::Format("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    return base::Format("signal: %s", sig == SIGKILL ? "killed" : strsignal(sig));
  }
  return "exit status unknown";
}

class execCommand : public command {
 public:
  execCommand(std::string name, std::vector<std::string> args)
      : name_(std::move(name)), args_(std::move(args)) {}

  ~execCommand() override {
    if (waiter_.joinable()) {
      std::unique_lock lock(mu_);
      if (!exited_) ::kill(pid_, SIGKILL);
      lock.unlock();
      waiter_.join();
    }
  }

  base::Expected<void> Kill() override {
    std::lock_guard lock(mu_);
    if (!started_) return base::Fail("os: process not started");
    // The process is reaped only under this lock, so its number still
    // names it here.
    if (exited_) return base::Fail("os: process already finished");
    if (::kill(pid_, SIGKILL) != 0) return base::Fail(files::PathError("kill", name_, errno));
    return {};
  }

  CommandOutput Output() override {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {"", base::Error::New(std::strerror(errno))};
    files::Fd read_end(fds[0]);
    stdout_write_ = files::Fd(fds[1]);
    combined_ = true;
    if (auto started = Start(); !started) return {"", started.error()};
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(read_end.get(), buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    int status = Wait();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {std::move(out), {}};
    return {std::move(out), base::Error::New(ExitText(status))};
  }

  void SetEnv(const std::string& key, const std::string& value) override {
    env_.push_back(base::Format("%s=%s", key, value));
  }

  base::Expected<std::shared_ptr<files::Fd>> StderrPipe() override { return Pipe(stderr_write_); }
  base::Expected<std::shared_ptr<files::Fd>> StdoutPipe() override { return Pipe(stdout_write_); }

  base::Expected<void> Start() override {
    if (started_) return base::Fail("exec: already started");
    auto path = LookPath(name_);
    if (!path) return base::Fail(path.error());
    std::vector<std::string> argv = args_;
    argv.insert(argv.begin(), name_);
    slog::Debug("starting command", {{"path", *path}, {"args", Join(argv)}});

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int out_fd = stdout_write_ ? stdout_write_.get() : -1;
    int err_fd = combined_ ? out_fd : (stderr_write_ ? stderr_write_.get() : -1);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    // Sockets are opened without close-on-exec: a child that inherited the
    // server's listeners or its clients' connections would keep the port
    // and those connections open after the tool has ended.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Whatever the tool blocks or ignores for itself, the child starts with
    // the default dispositions and no blocked signal, so that an interrupt
    // typed at the terminal reaches it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> c_argv;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    std::vector<char*> c_env;
    for (auto& e : env_) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path->c_str(), &actions, &attr, c_argv.data(),
                         env_.empty() ? environ : c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child holds its own copies of the writing ends.
    stdout_write_ = files::Fd();
    stderr_write_ = files::Fd();
    if (rc != 0) return base::Fail(files::PathError("fork/exec", *path, rc));
    {
      std::lock_guard lock(mu_);
      pid_ = pid;
      started_ = true;
    }
    waiter_ = std::thread([this] { Reap(); });
    return {};
  }

 private:
  base::Expected<std::shared_ptr<files::Fd>> Pipe(files::Fd& write_end) {
    if (started_) return base::Fail("exec: pipe after process started");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(std::strerror(errno));
    write_end = files::Fd(fds[1]);
    return std::make_shared<files::Fd>(fds[0]);
  }

  // Waits for the end of the process without reaping it, marks it ended,
  // then reaps it under the lock, so that Kill never signals a number the
  // system may have given to another process.
  void Reap() {
    siginfo_t info;
    while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    exited_ = true;
    done_.notify_all();
  }

  int Wait() {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return exited_; });
    return status_;
  }

  std::string name_;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  files::Fd stdout_write_;
  files::Fd stderr_write_;
  bool combined_ = false;

  std::mutex mu_;
  std::condition_variable done_;
  bool started_ = false;
  bool exited_ = false;
  pid_t pid_ = -1;
  int status_ = 0;
  std::thread waiter_;
};

}  // namespace

base::Expected<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    struct stat st;
    int err = ::stat(name.c_str(), &st) == 0 ? EACCES : errno;
    return base::Fail(files::PathError("fork/exec", name, err));
  }
  const char* path_env = std::getenv("PATH");
  std::string_view path = path_env ? path_env : "";
  while (true) {
    size_t colon = path.find(':');
    std::string dir(path.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (!name.empty() && IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return base::Fail(base::Format("exec: %q: executable file not found in $PATH", name));
}

std::unique_ptr<command> execCommandExecutor::Create(const std::string& name,
                                                     const std::vector<std::string>& args) {
  slog::Debug("creating command", {{"name", name}, {"args", Join(args)}});
  return std::make_unique<execCommand>(name, args);
}

}  // namespace quorvel::appdev
