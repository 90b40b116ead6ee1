// A child process on a pseudo-terminal of its own, for tests of interactive
// code: the child's standard input, output and error are the terminal, which
// is also its controlling terminal; the test types keys, reads what was drawn
// and looks at the terminal's settings.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

namespace testutil {

class PtyChild {
 public:
  // Runs fn in the child; its result is the child's exit status. `report`
  // is a pipe to the test, for results that must not mix with the drawing.
  // With job_control, fn runs in a foreground process group of its own under
  // the session leader, as under a shell, so that it can be stopped.
  explicit PtyChild(const std::function<int(int report)>& fn, bool job_control = false) {
    struct winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    int pipe_fds[2], pid_fds[2];
    if (pipe(pipe_fds) != 0 || pipe(pid_fds) != 0) ADD_FAILURE() << "pipe failed";
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      close(pipe_fds[0]);
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      if (slave_ > 2) close(slave_);
      close(pid_fds[0]);
      if (!job_control) _exit(fn(pipe_fds[1]));
      int sync[2];
      if (pipe(sync) != 0) _exit(126);
      pid_t job = fork();
      if (job == 0) {
        close(sync[1]);
        char c;
        if (read(sync[0], &c, 1) != 1) _exit(126);
        _exit(fn(pipe_fds[1]));
      }
      setpgid(job, job);
      tcsetpgrp(0, job);
      (void)!write(pid_fds[1], &job, sizeof job);
      (void)!write(sync[1], "x", 1);
      int status = 0;
      while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
    }
    close(pipe_fds[1]);
    close(pid_fds[1]);
    report_ = pipe_fds[0];
    job_ = pid_;
    if (job_control && read(pid_fds[0], &job_, sizeof job_) != sizeof job_) {
      ADD_FAILURE() << "no job started";
    }
    close(pid_fds[0]);
  }
  ~PtyChild() {
    if (pid_ > 0 && !waited_) {
      if (job_ != pid_ && job_ > 0) kill(job_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    if (report_ >= 0) close(report_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // The process running fn.
  pid_t pid() const { return job_; }

  void Send(std::string_view keys) {
    while (!keys.empty()) {
      ssize_t n = write(master_, keys.data(), keys.size());
      if (n <= 0) return;
      keys.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Reads what the child draws until `text` has appeared after what earlier
  // calls consumed, or 5 seconds passed (a test failure). Returns the text
  // read by this call.
  std::string Expect(std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      size_t at = screen_.find(text, consumed_);
      if (at != std::string::npos) {
        std::string seen = screen_.substr(consumed_, at + text.size() - consumed_);
        consumed_ = at + text.size();
        return seen;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
        ADD_FAILURE() << "never saw " << text << " in " << screen_.substr(consumed_);
        return "";
      }
    }
  }

  // Everything drawn so far.
  const std::string& screen() {
    while (ReadSome(100)) {
    }
    return screen_;
  }

  // The exit status, or 128 + the signal that ended the child.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }

  // Waits until the process running fn has stopped (it must run with
  // job_control); false when it did not within 5 seconds.
  bool WaitStopped() {
    std::string stat_path = "/proc/" + std::to_string(job_) + "/stat";
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(stat_path);
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      size_t paren = stat.rfind(')');
      if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T') {
        return true;
      }
      usleep(10000);
    }
    return false;
  }

  // What the child wrote to its report pipe, to its end.
  std::string Report() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(report_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  struct termios Settings() const {
    struct termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  bool Canonical() const {
    struct termios t = Settings();
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
  }

 private:
  bool ReadSome(int timeout_ms) {
    struct pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    screen_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  int report_ = -1;
  pid_t pid_ = -1;
  pid_t job_ = -1;
  bool waited_ = false;
  std::string screen_;
  size_t consumed_ = 0;
};

}  // namespace testutil
