// Child processes of the development session: the reader and the app. They
// are watched and reaped on the session's event loop: no thread waits for a
// child.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "files/files.h"

namespace quorvel::appdev {

namespace asio = boost::asio;

// The most a command's Output takes of what the process wrote (an app
// definition of the largest size the session takes fits well within it).
inline constexpr size_t kMaxCommandOutput = 64u << 20;
// What is kept of the output of a command that failed: its end, where an
// interpreter puts its error text.
inline constexpr size_t kFailedCommandOutput = 64u << 10;
// What the pipe still holds is read once the process has ended: no more
// than this, so that a process left behind that writes without end cannot
// hold the read.
inline constexpr size_t kMaxDrain = 1 << 20;

// What a command printed on standard output and standard error together, in
// the order written, and why it failed (a non-zero exit status, a start
// that failed, or more output than kMaxCommandOutput), if it did. The
// output of a command that failed is its last kFailedCommandOutput bytes.
struct CommandOutput {
  std::string output;
  base::Error error;
};

// One child process. Its standard input is the null device, its working
// folder the tool's; it leads a process group of its own, which Kill and
// the end of the command take down whole. Its environment is the tool's while
// no entry has been set, else exactly the entries set. Every call is made
// on the executor's thread.
class command {
 public:
  virtual ~command() = default;
  // Sends SIGKILL to the started process and every process left in its
  // group; of a process that has already ended only the group's rest is
  // signalled ("os: process already finished").
  virtual base::Expected<void> Kill() = 0;
  // Runs the process until it ends. What it wrote is taken until then and
  // whatever its pipe still holds at that moment: a process it left behind
  // that keeps the pipe open is not waited for. Once the output passes
  // kMaxCommandOutput the process and its group are killed at once.
  virtual asio::awaitable<CommandOutput> Output() = 0;
  virtual void SetEnv(const std::string& key, const std::string& value) = 0;
  virtual base::Expected<void> Start() = 0;
  // The reading ends of pipes joined to standard error and output; taken
  // before Start.
  virtual base::Expected<files::Fd> StderrPipe() = 0;
  virtual base::Expected<files::Fd> StdoutPipe() = 0;
  // Waits until the started process has ended, at most timeout; at once when
  // it was never started.
  virtual asio::awaitable<void> AwaitExit(std::chrono::milliseconds timeout) = 0;
};

class commandExecutor {
 public:
  virtual ~commandExecutor() = default;
  // The program is looked up in PATH when its name holds no "/".
  virtual std::unique_ptr<command> Create(const std::string& name,
                                          const std::vector<std::string>& args) = 0;
  // Ends whatever the commands made here left running once their own
  // process was killed or ended; called when none of them is to run.
  virtual void KillLeftovers() {}
};

// Operating-system processes, watched through process descriptors on the
// executor (an event loop run by one thread). Every started process is
// reaped there once it has ended and its command is gone (what is left of
// its group is killed then).
class execCommandExecutor : public commandExecutor {
 public:
  explicit execCommandExecutor(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  std::unique_ptr<command> Create(const std::string& name,
                                  const std::vector<std::string>& args) override;
  // Every process below the tool (KillDescendants).
  void KillLeftovers() override;

 private:
  asio::any_io_executor executor_;
};

// Kills the process group of every child that has not been reaped, and
// every child the tool adopted (see BecomeSubreaper) with the group it
// leads: for an end of the tool that cannot wait for the event loop.
// Nothing is allocated, so it may be called from a terminate handler.
void KillChildGroups();

// Makes the tool the reaper of its children's orphans: a helper that left
// its child's group (setsid) and outlived its parent is then the tool's,
// where KillDescendants finds it, rather than the system's. Linux only.
base::Expected<void> BecomeSubreaper();

// Kills every process below the tool, found through its parents in /proc,
// and every group one of them leads: what a reader or an app left behind,
// groups of their own included. A few passes, for a process forked while
// one ran. Nothing is waited for.
void KillDescendants();

// Reaps, on the executor, each child of the tool that no command owns (an
// orphan it adopted) once it has ended, so that none is left a zombie; the
// commands' own children are left to them. One per process; SIGCHLD is
// taken while it lives.
class OrphanReaper {
 public:
  explicit OrphanReaper(asio::any_io_executor executor);
  ~OrphanReaper();
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The program's path as the tool's PATH finds it.
base::Expected<std::string> LookPath(const std::string& name);

}  // namespace quorvel::appdev
