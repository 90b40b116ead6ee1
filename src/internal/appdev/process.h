// Child processes of the development session: the reader and the app.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "files/files.h"

namespace quorvel::appdev {

// What a command printed on standard output and standard error together, in
// the order written, and why it failed (a non-zero exit status or a start
// that failed), if it did.
struct CommandOutput {
  std::string output;
  base::Error error;
};

// One child process. Its standard input is the null device, its working
// folder and process group the tool's. Its environment is the tool's while
// no entry has been set, else exactly the entries set.
class command {
 public:
  virtual ~command() = default;
  // Sends SIGKILL to the started process; a process that has already ended
  // is not signalled again ("os: process already finished").
  virtual base::Expected<void> Kill() = 0;
  // Runs the process to its end.
  virtual CommandOutput Output() = 0;
  virtual void SetEnv(const std::string& key, const std::string& value) = 0;
  virtual base::Expected<void> Start() = 0;
  // The reading ends of pipes joined to standard error and output; taken
  // before Start.
  virtual base::Expected<std::shared_ptr<files::Fd>> StderrPipe() = 0;
  virtual base::Expected<std::shared_ptr<files::Fd>> StdoutPipe() = 0;
};

class commandExecutor {
 public:
  virtual ~commandExecutor() = default;
  // The program is looked up in PATH when its name holds no "/".
  virtual std::unique_ptr<command> Create(const std::string& name,
                                          const std::vector<std::string>& args) = 0;
};

// Operating-system processes. Every started process is reaped: a process
// that is destroyed while it runs is killed first.
class execCommandExecutor : public commandExecutor {
 public:
  std::unique_ptr<command> Create(const std::string& name,
                                  const std::vector<std::string>& args) override;
};

// The program's path as the tool's PATH finds it.
base::Expected<std::string> LookPath(const std::string& name);

}  // namespace quorvel::appdev
