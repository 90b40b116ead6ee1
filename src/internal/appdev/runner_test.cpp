/*
 * Fake commands and a recording output write to one journal, and the tests compare its entries
 * with the exact order they expect. The harness runs the real appRunner over an in-memory store,
 * with the test's own thread driving the loop and one pool thread as the worker. The fakes hold
 * Behaviour by reference, so a test changes it between passes to make the next reader, start or
 * pipe act differently.
 */
#include "internal/appdev/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "internal/appdev/testing.h"

namespace quorvel::appdev {
namespace {

using ::testing::ElementsAre;

// The reader's output unless a test sets another: a definition that lets a pass get as far as
// starting the app.
constexpr char kDefinition[] =
    R"({"app": {"title": "T", "name": "N", "elements": [{"name": "a", "type": "action"}]}})";

// What the runner did, in order, through the fakes below.
struct Journal {
  // Needed because ErrorParsingApp and ErrorLoadingApp are sent from the worker's thread, the
  // other entries from the loop's.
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
  bool reader_hangs = false;  // until it is killed
};

class FakeCommand : public command {
 public:
  FakeCommand(asio::io_context& io, Journal& j, const Behaviour& b, std::string verb)
      : j_(j), b_(b), verb_(verb), killed_(io) {
    // A timer that does not run out by itself plays the hanging process.
    killed_.expires_at(asio::steady_timer::time_point::max());
  }
  base::Expected<void> Kill() override {
    j_.Add("kill " + verb_);
    // Moving the expiry into the past cancels a wait under way and lets a later one end at once,
    // so a kill works before or during the wait.
    killed_.expires_at(asio::steady_timer::time_point::min());
    // The kill reports an error each time, so the tests also show that the runner carries on after
    // a failed kill.
    return base::Fail("os: process already finished");
  }
  asio::awaitable<CommandOutput> Output() override {
    j_.Add("read");
    if (b_.reader_hangs) {
      // The kill ends this wait with an error code. as_tuple hands it back as a value, where
      // otherwise an exception would leave Output.
      co_await killed_.async_wait(asio::as_tuple(asio::use_awaitable));
      co_return CommandOutput{"partial", base::Error::New("signal: killed")};
    }
    co_return CommandOutput{b_.reader_output, {}};
  }
  void SetEnv(const std::string&, const std::string&) override {}
  base::Expected<void> Start() override {
    j_.Add("start " + verb_);
    if (b_.fail_start) return base::Fail("no such interpreter");
    return {};
  }
  base::Expected<files::Fd> StderrPipe() override { return Pipe(); }
  base::Expected<files::Fd> StdoutPipe() override {
    if (b_.fail_stdout_pipe) return base::Fail("too many open files");
    return Pipe();
  }
  asio::awaitable<void> AwaitExit(std::chrono::milliseconds) override {
    j_.Add("await " + verb_);
    co_return;
  }

 private:
  // An empty stream: the relay ends at once.
  base::Expected<files::Fd> Pipe() {
    int fds[2];
    if (pipe(fds) != 0) return base::Fail("pipe");
    // With the write end closed and nothing written, the relay's first read finds the end of the
    // stream.
    close(fds[1]);
    return files::Fd(fds[0]);
  }
  Journal& j_;
  const Behaviour& b_;
  std::string verb_;
  asio::steady_timer killed_;
};

class FakeExecutor : public commandExecutor {
 public:
  FakeExecutor(asio::io_context& io, Journal& j, const Behaviour& b) : io_(io), j_(j), b_(b) {}
  std::unique_ptr<command> Create(const std::string&,
                                  const std::vector<std::string>& args) override {
    // Argument 2 is the verb: {"-m", "quorvel", "read", ...} gives "read", and the app's command
    // line gives "run". It names the command in the journal.
    return std::make_unique<FakeCommand>(io_, j_, b_, args.at(2));
  }

 private:
  asio::io_context& io_;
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
  void ErrorReadingApp(std::string_view, const base::Error&) override { j_.Add("ErrorReadingApp"); }
  void ErrorStartingApp(const base::Error& e) override { j_.Add("ErrorStartingApp " + e.text()); }
  void StartedApp() override { j_.Add("StartedApp"); }

 private:
  Journal& j_;
};

// The order of the members matters: the runner refers to the executor, store, exit channel and
// output, and the fakes to the journal and behaviour, so each comes after what it refers to.
struct Harness {
  asio::io_context io;
  asio::thread_pool worker{1};
  Journal journal;
  Behaviour behaviour;
  FakeExecutor executor{io, journal, behaviour};
  Messages output{journal};
  appdevsession::InMemoryAppSessionRepository store;
  // Room for one value lets try_send succeed although nobody is receiving.
  ExitChannel exit{io.get_executor(), 1};
  appRunner runner{io.get_executor(),
                   worker.get_executor(),
                   executor,
                   store,
                   appdevsession::NewAppSessionService(store),
                   "7001",
                   "python",
                   "app.py",
                   "App",
                   exit,
                   output};
  // Await restarts the io_context first, so one harness can make several passes.
  void Run() { testing::Await(io, runner.Run()); }
};

TEST(RunnerTest, TheOldAppIsKilledBeforeTheReadAndAFailedReadStartsNone) {
  Harness h;
  h.Run();
  h.behaviour.reader_output = R"({"error": {"modulenotfound": {"module": "m"}}})";
  // This pass kills the first app before it reads. The load error then leaves no app, so the third
  // pass begins with "read".
  h.Run();
  h.behaviour.reader_output = "not json";
  h.Run();  // no app to kill this time
  EXPECT_THAT(h.journal.entries,
              ElementsAre("read", "start run", "StartedApp", "AwaitingAppChanges", "kill run",
                          "read", "ErrorLoadingApp", "AwaitingAppChanges", "read",
                          "ErrorParsingApp", "AwaitingAppChanges"));
  // A definition that cannot be loaded or parsed must not end the session, so the exit channel is
  // still empty.
  EXPECT_FALSE(h.exit.try_receive([](boost::system::error_code) {}));
}

TEST(RunnerTest, AppThatCannotStartOrHasNoStdout) {
  Harness h;
  h.behaviour.fail_start = true;
  h.Run();
  h.behaviour.fail_start = false;
  // The stderr pipe still works, so one stream is reported and the app starts.
  h.behaviour.fail_stdout_pipe = true;
  h.Run();  // the app that did not start is not killed
  EXPECT_THAT(h.journal.entries,
              ElementsAre("read", "start run", "ErrorStartingApp no such interpreter",
                          "AwaitingAppChanges", "read", "ErrorGettingAppOutputStream stdout",
                          "start run", "StartedApp", "AwaitingAppChanges"));
}

TEST(RunnerTest, StopKillsTheReaderAndTheRunSaysNothingMore) {
  Harness h;
  h.Run();  // an app runs
  h.behaviour.reader_hangs = true;
  // Spawned by hand, since h.Run() would wait for a pass that hangs. The first pass left four
  // entries; "kill run" and "read" make six, and by then the reader is in its wait.
  auto run = asio::co_spawn(h.io, h.runner.Run(), asio::use_future);
  while (h.journal.entries.size() < 6) h.io.run_one();  // the new reader waits
  // The pass has already killed the app, so Stop finds just the reader and the journal gets no
  // "await run".
  testing::Await(h.io, h.runner.Stop(std::chrono::milliseconds(500)));
  while (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) h.io.run_one();
  // The killed reader's error is not reported, and no app is started.
  EXPECT_THAT(h.journal.entries,
              ElementsAre("read", "start run", "StartedApp", "AwaitingAppChanges", "kill run",
                          "read", "kill read"));
}

}  // namespace
}  // namespace quorvel::appdev
