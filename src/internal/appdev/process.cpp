#include "internal/appdev/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "base/format.h"
#include "slog/slog.h"

extern char** environ;

namespace quorvel::appdev {

namespace {

using namespace asio::experimental::awaitable_operators;

base::Error ErrnoError(int err) { return base::Error::New(std::strerror(err)); }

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

// The groups of children not yet reaped, for KillChildGroups; a slot holds
// 0 when free. More children than slots at once are only not listed.
std::array<std::atomic<pid_t>, 64> live_groups;

void ListGroup(pid_t pid) {
  for (auto& slot : live_groups) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, pid)) return;
  }
}

void UnlistGroup(pid_t pid) {
  for (auto& slot : live_groups) {
    pid_t listed = pid;
    if (slot.compare_exchange_strong(listed, 0)) return;
  }
}

bool Listed(pid_t pid) {
  for (auto& slot : live_groups) {
    if (slot.load() == pid) return true;
  }
  return false;
}

// One process as /proc/PID/stat tells it.
struct ProcessEntry {
  pid_t pid = 0;
  char state = 0;  // 'Z' for a zombie
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

// A decimal number at text, and where it ends; -1 for none.
long ParseNumber(const char*& text, const char* end) {
  while (text < end && *text == ' ') ++text;
  long value = 0;
  const char* start = text;
  for (; text < end && *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
  return text == start ? -1 : value;
}

// Calls f with each process of /proc. Nothing is allocated, so that the
// terminate handler may call it.
template <typename F>
void ForEachProcess(F&& f) {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(dirent64) char entries[8192];
  for (ssize_t n; (n = ::getdents64(dir, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      const size_t length = std::strlen(name);
      if (length == 0 || length > 10 || std::strspn(name, "0123456789") != length) continue;
      char path[32] = "/proc/";
      std::memcpy(path + 6, name, length);
      std::memcpy(path + 6 + length, "/stat", 6);
      int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char stat[512];
      ssize_t got = ::read(fd, stat, sizeof stat);
      ::close(fd);
      if (got <= 0) continue;
      // The name in parentheses may hold anything; the fields follow the
      // last ")".
      const char* end = stat + got;
      const char* text = end;
      while (text > stat && text[-1] != ')') --text;
      if (text == stat || end - text < 3) continue;
      ProcessEntry p;
      p.state = text[1];
      text += 2;
      const char* digits = name;
      p.pid = static_cast<pid_t>(ParseNumber(digits, name + length));
      p.ppid = static_cast<pid_t>(ParseNumber(text, end));
      p.pgrp = static_cast<pid_t>(ParseNumber(text, end));
      if (p.ppid < 0 || p.pgrp < 0) continue;
      f(p);
    }
  }
  ::close(dir);
}

// The processes that ended among the tool's children that no command owns.
void ReapOrphans() {
  const pid_t self = ::getpid();
  ForEachProcess([&](const ProcessEntry& p) {
    if (p.ppid == self && p.state == 'Z' && !Listed(p.pid)) ::waitpid(p.pid, nullptr, WNOHANG);
  });
}

// The reaper's wake-up descriptor, for the SIGCHLD handler; -1 when none.
std::atomic<int> reaper_wake{-1};

void OnChildEnded(int) {
  const int saved = errno;
  if (int fd = reaper_wake.load(); fd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  }
  errno = saved;
}

// A started child, shared by its command and the task that watches it. The
// child leads a process group of its own, so that the helpers it starts end
// with it. It is reaped only when the child is dropped: until then its
// number, which is also its group's, stays reserved, so nothing signals
// processes the system gave that number to afterwards.
struct Child {
  Child(const asio::any_io_executor& executor, pid_t pid, int pidfd)
      : pid(pid), descriptor(executor, pidfd), ended(executor) {
    ended.expires_at(asio::steady_timer::time_point::max());
    ListGroup(pid);
  }
  // Whatever is left of the group ends with it; a child whose event loop
  // went away before it ended is not left running.
  ~Child() {
    KillGroup();
    UnlistGroup(pid);
    if (exited) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  bool KillGroup() { return ::kill(-pid, SIGKILL) == 0; }

  pid_t pid;
  asio::posix::stream_descriptor descriptor;  // the process descriptor
  // Expires once the child has ended, so that every wait on it, early or
  // late, then completes.
  asio::steady_timer ended;
  bool exited = false;
  int status = 0;
};

// Takes the child's status as soon as it ends, leaving it to be reaped.
asio::awaitable<void> Watch(std::shared_ptr<Child> child) {
  auto [ec] = co_await child->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                                    asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) co_return;
  siginfo_t info = {};
  while (::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  child->status = info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : info.si_status;
  child->exited = true;
  child->ended.expires_at(asio::steady_timer::time_point::min());
}

// What a command wrote: all of it up to kMaxCommandOutput, past that only
// the end.
class Collected {
 public:
  void Append(const char* data, size_t n) {
    text_.append(data, n);
    if (!too_large_ && text_.size() > kMaxCommandOutput) {
      too_large_ = true;
      Trim();
    } else if (too_large_ && text_.size() > 2 * kFailedCommandOutput) {
      Trim();
    }
  }
  bool too_large() const { return too_large_; }
  // All of it, or the end when it failed.
  std::string Take(bool failed) {
    if (failed) Trim();
    return std::move(text_);
  }

 private:
  void Trim() {
    // A copy, so that the room a large output took goes back.
    if (text_.size() > kFailedCommandOutput)
      text_ = text_.substr(text_.size() - kFailedCommandOutput);
  }
  bool too_large_ = false;
  std::string text_;
};

class execCommand : public command {
 public:
  execCommand(asio::any_io_executor executor, std::string name, std::vector<std::string> args)
      : executor_(std::move(executor)), name_(std::move(name)), args_(std::move(args)) {}

  base::Expected<void> Kill() override {
    if (!child_) return base::Fail("os: process not started");
    // The helpers of a child that ended by itself still go.
    bool signalled = child_->KillGroup();
    if (child_->exited) return base::Fail("os: process already finished");
    if (!signalled) return base::Fail(files::PathError("kill", name_, errno));
    return {};
  }

  asio::awaitable<CommandOutput> Output() override {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) co_return CommandOutput{"", ErrnoError(errno)};
    asio::posix::stream_descriptor pipe(executor_, fds[0]);
    stdout_write_ = files::Fd(fds[1]);
    combined_ = true;
    if (auto started = Start(); !started) co_return CommandOutput{"", started.error()};
    std::shared_ptr<Child> child = child_;
    Collected collected;
    std::vector<char> buf(64 * 1024);
    bool at_end = false;
    while (!child->exited && !at_end) {
      auto got =
          co_await (pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable)) ||
                    child->ended.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (got.index() != 0) continue;
      auto [ec, n] = std::get<0>(got);
      if (ec) {
        at_end = true;
      } else {
        collected.Append(buf.data(), n);
        // Past the bound the read can only fail: the reader is stopped now.
        if (collected.too_large()) {
          child->KillGroup();
          at_end = true;
        }
      }
    }
    if (at_end) {
      co_await child->ended.async_wait(asio::as_tuple(asio::use_awaitable));
    } else {
      boost::system::error_code ec;
      pipe.non_blocking(true, ec);
      for (size_t drained = 0; !ec && drained < kMaxDrain;) {
        size_t n = pipe.read_some(asio::buffer(buf), ec);
        collected.Append(buf.data(), n);
        drained += n;
      }
    }
    int status = child->status;
    if (collected.too_large()) {
      co_return CommandOutput{
          collected.Take(true),
          base::Error::New(base::Format("output larger than %d MiB",
                                        static_cast<int>(kMaxCommandOutput >> 20)))};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      co_return CommandOutput{collected.Take(true), base::Error::New(ExitText(status))};
    }
    co_return CommandOutput{collected.Take(false), {}};
  }

  asio::awaitable<void> AwaitExit(std::chrono::milliseconds timeout) override {
    if (!child_ || child_->exited) co_return;
    std::shared_ptr<Child> child = child_;
    asio::steady_timer limit(executor_, timeout);
    co_await (child->ended.async_wait(asio::as_tuple(asio::use_awaitable)) ||
              limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  }

  void SetEnv(const std::string& key, const std::string& value) override {
    env_.push_back(base::Format("%s=%s", key, value));
  }

  base::Expected<files::Fd> StderrPipe() override { return Pipe(stderr_write_); }
  base::Expected<files::Fd> StdoutPipe() override { return Pipe(stdout_write_); }

  base::Expected<void> Start() override {
    if (child_ || started_) return base::Fail("exec: already started");
    started_ = true;
    BASE_ASSIGN_OR_RETURN(auto path, LookPath(name_));
    std::vector<std::string> argv = args_;
    argv.insert(argv.begin(), name_);
    slog::Debug("starting command", {{"path", path}, {"args", Join(argv)}});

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
    // the default dispositions and no blocked signal.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // A group of its own, led by the child: killing it ends the helpers
    // the child started as well.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> c_argv;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    std::vector<char*> c_env;
    for (auto& e : env_) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, c_argv.data(),
                         env_.empty() ? environ : c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child holds its own copies of the writing ends.
    stdout_write_ = files::Fd();
    stderr_write_ = files::Fd();
    if (rc != 0) return base::Fail(files::PathError("fork/exec", path, rc));
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      int err = errno;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return base::Fail(files::PathError("pidfd_open", path, err));
    }
    child_ = std::make_shared<Child>(executor_, pid, pidfd);
    asio::co_spawn(executor_, Watch(child_), asio::detached);
    return {};
  }

 private:
  base::Expected<files::Fd> Pipe(files::Fd& write_end) {
    if (started_) return base::Fail("exec: pipe after process started");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(ErrnoError(errno));
    write_end = files::Fd(fds[1]);
    return files::Fd(fds[0]);
  }

  asio::any_io_executor executor_;
  std::string name_;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  files::Fd stdout_write_;
  files::Fd stderr_write_;
  bool combined_ = false;
  bool started_ = false;
  std::shared_ptr<Child> child_;
};

}  // namespace

void KillChildGroups() {
  for (auto& slot : live_groups) {
    if (pid_t pid = slot.load(); pid > 0) ::kill(-pid, SIGKILL);
  }
  const pid_t self = ::getpid();
  ForEachProcess([&](const ProcessEntry& p) {
    if (p.ppid != self) return;
    ::kill(p.pid, SIGKILL);
    if (p.pgrp == p.pid) ::kill(-p.pid, SIGKILL);
  });
}

base::Expected<void> BecomeSubreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return base::Fail(ErrnoError(errno));
  return {};
}

void KillDescendants() {
  // A process forked while a pass reads /proc is found by the next one.
  constexpr int kPasses = 4;
  const pid_t self = ::getpid();
  std::unordered_set<pid_t> killed;
  for (int pass = 0; pass < kPasses; ++pass) {
    std::unordered_multimap<pid_t, ProcessEntry> children;
    ForEachProcess([&](const ProcessEntry& p) { children.emplace(p.ppid, p); });
    bool found = false;
    std::vector<pid_t> below{self};
    std::unordered_set<pid_t> seen{self};
    for (size_t i = 0; i < below.size(); ++i) {
      auto [first, last] = children.equal_range(below[i]);
      for (auto it = first; it != last; ++it) {
        const ProcessEntry& p = it->second;
        if (!seen.insert(p.pid).second) continue;
        below.push_back(p.pid);
        if (p.state == 'Z' || !killed.insert(p.pid).second) continue;
        found = true;
        ::kill(p.pid, SIGKILL);
        if (p.pgrp == p.pid) ::kill(-p.pid, SIGKILL);
      }
    }
    if (!found) return;
  }
}

struct OrphanReaper::State {
  State(const asio::any_io_executor& executor, int fd) : wake(executor, fd) {}
  asio::posix::stream_descriptor wake;
  struct sigaction previous = {};
};

namespace {

asio::awaitable<void> ReapWhenWoken(std::shared_ptr<OrphanReaper::State> state) {
  for (;;) {
    auto [ec] = co_await state->wake.async_wait(asio::posix::descriptor_base::wait_read,
                                                asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(state->wake.native_handle(), &count, sizeof count);
    ReapOrphans();
  }
}

}  // namespace

OrphanReaper::OrphanReaper(asio::any_io_executor executor) {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without one, orphans that end stay zombies until the tool ends.
  if (fd < 0) return;
  state_ = std::make_shared<State>(executor, fd);
  reaper_wake.store(fd);
  struct sigaction sa = {};
  sa.sa_handler = OnChildEnded;
  sigemptyset(&sa.sa_mask);
  // Blocking calls of other threads go on rather than fail with EINTR.
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &sa, &state_->previous);
  asio::co_spawn(executor, ReapWhenWoken(state_), asio::detached);
}

OrphanReaper::~OrphanReaper() {
  if (!state_) return;
  ::sigaction(SIGCHLD, &state_->previous, nullptr);
  reaper_wake.store(-1);
  boost::system::error_code ec;
  state_->wake.cancel(ec);
}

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
    std::string_view dir = path.substr(0, colon);
    if (dir.empty()) dir = ".";
    // Appended rather than `dir + "/" + name`, of which g++ 12 falsely
    // reports overlapping copies (-Wrestrict).
    std::string candidate;
    candidate.reserve(dir.size() + 1 + name.size());
    candidate.append(dir).append(1, '/').append(name);
    if (!name.empty() && IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return base::Fail(base::Format("exec: %q: executable file not found in $PATH", name));
}

void execCommandExecutor::KillLeftovers() { KillDescendants(); }

std::unique_ptr<command> execCommandExecutor::Create(const std::string& name,
                                                     const std::vector<std::string>& args) {
  slog::Debug("creating command", {{"name", name}, {"args", Join(args)}});
  return std::make_unique<execCommand>(executor_, name, args);
}

}  // namespace quorvel::appdev
