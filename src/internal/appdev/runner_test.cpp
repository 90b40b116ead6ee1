#include "internal/appdev/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "internal/appdev/testing.h"

namespace quorvel::appdev {
namespace {

using ::testing::ElementsAre;

constexpr char kDefinition[] =
    R"({"app": {"title": "T", "name": "N", "elements": [{"name": "a", "type": "action"}]}})";

// What the runner did, in order, through the fakes below.
struct Journal {
  std::mutex mu;
  std::vector<std::string> entries;
  void Add(std::string e) {
    std::lock_guard lock(mu);
    entries.push_back(std::move(e));
  }
};

struct Behaviour {
  std::string reader_output = kDefinition;
  bool fail_start = false;
  bool fail_stdout_pipe = false;
};

class FakeCommand : public command {
 public:
  FakeCommand(Journal& j, const Behaviour& b, std::string verb) : j_(j), b_(b), verb_(verb) {}
  base::Expected<void> Kill() override {
    j_.Add("kill " + verb_);
    return base::Fail("os: process already finished");
  }
  CommandOutput Output() override {
    j_.Add("read");
    return {b_.reader_output, {}};
  }
  void SetEnv(const std::string&, const std::string&) override {}
  base::Expected<void> Start() override {
    j_.Add("start " + verb_);
    if (b_.fail_start) return base::Fail("no such interpreter");
    return {};
  }
  base::Expected<std::shared_ptr<files::Fd>> StderrPipe() override { return Pipe(); }
  base::Expected<std::shared_ptr<files::Fd>> StdoutPipe() override {
    if (b_.fail_stdout_pipe) return base::Fail("too many open files");
    return Pipe();
  }

 private:
  // An empty stream: the relay ends at once.
  base::Expected<std::shared_ptr<files::Fd>> Pipe() {
    int fds[2];
    if (pipe(fds) != 0) return base::Fail("pipe");
    close(fds[1]);
    return std::make_shared<files::Fd>(fds[0]);
  }
  Journal& j_;
  const Behaviour& b_;
  std::string verb_;
};

class FakeExecutor : public commandExecutor {
 public:
  FakeExecutor(Journal& j, const Behaviour& b) : j_(j), b_(b) {}
  std::unique_ptr<command> Create(const std::string&,
                                  const std::vector<std::string>& args) override {
    return std::make_unique<FakeCommand>(j_, b_, args.at(2));
  }

 private:
  Journal& j_;
  const Behaviour& b_;
};

// Records the messages by name.
class Messages : public testing::NullOutput {
 public:
  explicit Messages(Journal& j) : j_(j) {}
  void AwaitingAppChanges() override { j_.Add("AwaitingAppChanges"); }
  void ErrorGettingAppOutputStream(std::string_view s) override {
    j_.Add("ErrorGettingAppOutputStream " + std::string(s));
  }
  void ErrorLoadingApp(const appdevsession::ParseAppDefinitionError&) override {
    j_.Add("ErrorLoadingApp");
  }
  void ErrorParsingApp(const base::Error&) override { j_.Add("ErrorParsingApp"); }
  void ErrorStartingApp(const base::Error& e) override { j_.Add("ErrorStartingApp " + e.text()); }
  void StartedApp() override { j_.Add("StartedApp"); }

 private:
  Journal& j_;
};

struct Harness {
  Journal journal;
  Behaviour behaviour;
  FakeExecutor executor{journal, behaviour};
  Messages output{journal};
  appdevsession::InMemoryAppSessionRepository store;
  ExitChannel exit{1};
  appRunner runner{executor, store,    appdevsession::NewAppSessionService(store),
                   "7001",   "python", "app.py",
                   "App",    exit,     output};
};

TEST(RunnerTest, TheOldAppIsKilledBeforeTheReadAndAFailedReadStartsNone) {
  Harness h;
  h.runner.Run();
  h.behaviour.reader_output = R"({"error": {"modulenotfound": {"module": "m"}}})";
  h.runner.Run();
  h.behaviour.reader_output = "not json";
  h.runner.Run();  // no app to kill this time
  EXPECT_THAT(h.journal.entries,
              ElementsAre("read", "start run", "StartedApp", "AwaitingAppChanges", "kill run",
                          "read", "ErrorLoadingApp", "AwaitingAppChanges", "read",
                          "ErrorParsingApp", "AwaitingAppChanges"));
  EXPECT_FALSE(h.exit.TryReceive());
}

TEST(RunnerTest, AppThatCannotStartOrHasNoStdout) {
  Harness h;
  h.behaviour.fail_start = true;
  h.runner.Run();
  h.behaviour.fail_start = false;
  h.behaviour.fail_stdout_pipe = true;
  h.runner.Run();  // the app that did not start is not killed
  EXPECT_THAT(h.journal.entries,
              ElementsAre("read", "start run", "ErrorStartingApp no such interpreter",
                          "AwaitingAppChanges", "read", "ErrorGettingAppOutputStream stdout",
                          "start run", "StartedApp", "AwaitingAppChanges"));
}

}  // namespace
}  // namespace quorvel::appdev
