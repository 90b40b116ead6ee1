#include "internal/appdev/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "internal/appdev/runner.h"
#include "internal/appdev/testing.h"

namespace quorvel::appdev {
namespace {

using testing::Await;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Commands on an event loop of the test's own.
struct Exec {
  asio::io_context io;
  execCommandExecutor exec{io.get_executor()};
  CommandOutput Output(const std::string& name, std::vector<std::string> args) {
    return Output(*exec.Create(name, args));
  }
  CommandOutput Output(command& cmd) { return Await(io, cmd.Output()); }
};

// The fields of /proc/PID/stat after the name ("S 1234 ..."); empty when
// the process is gone.
std::string StatFields(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << f.rdbuf();
  std::string stat = text.str();
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.size() < paren + 3 ? "" : stat.substr(paren + 2);
}

bool IsZombie(pid_t pid) {
  std::string fields = StatFields(pid);
  return fields.empty() || fields[0] == 'Z';
}

// Whether pid is gone (or a zombie) within a second: its pidfd becomes
// readable when it ends.
bool Ends(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  bool ended = ::poll(&p, 1, 1000) == 1;
  ::close(fd);
  return ended;
}

// What a writer sends through a FIFO, the FIFO's name given to `writer`
// (which must open it after the FIFO is made), waiting at most 10 s.
std::string ThroughFifo(const std::function<void(const std::string&)>& writer) {
  char dir[] = "/tmp/quorvel-fifo-XXXXXX";
  EXPECT_NE(::mkdtemp(dir), nullptr);
  std::string fifo = std::string(dir) + "/f";
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read side first and non-blocking: a writer's open then never blocks, and
  // the poll waits for its bytes (a FIFO no writer has opened yet shows no
  // hang-up).
  int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  writer(fifo);
  std::string got;
  pollfd p{fd, POLLIN, 0};
  while (got.find('\n') == std::string::npos && ::poll(&p, 1, 10000) == 1) {
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  ::unlink(fifo.c_str());
  ::rmdir(dir);
  return got;
}

TEST(ProcessTest, OutputTakesBothStreamsInOrderAndTheExitStatus) {
  Exec e;
  auto ok = e.Output("sh", {"-c", "echo out; echo err >&2; echo out2"});
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.output, "out\nerr\nout2\n");
  auto failed = e.Output("sh", {"-c", "echo partial; exit 3"});
  EXPECT_EQ(failed.error.text(), "exit status 3");
  EXPECT_EQ(failed.output, "partial\n");
  auto missing = e.Output("no-such-program-here", {});
  EXPECT_EQ(missing.error.text(),
            "exec: \"no-such-program-here\": executable file not found in $PATH");
  EXPECT_THAT(e.Output("/nonexistent/python", {}).error.text(),
              HasSubstr("no such file or directory"));
  auto killed = e.Output("sh", {"-c", "kill -9 $$"});
  EXPECT_EQ(killed.error.text(), "signal: killed");
}

TEST(ProcessTest, OutputIsWholeUpToItsLimitAndOnlyItsEndOnFailure) {
  Exec e;
  // Written faster than it is read, then the end a failure report shows.
  auto writes = [](size_t mib, int status) {
    return "head -c " + std::to_string(mib << 20) +
           " /dev/zero | tr '\\0' x; echo; echo the end; exit " + std::to_string(status);
  };
  auto whole = e.Output("sh", {"-c", writes(3, 0)});
  EXPECT_FALSE(whole.error);
  EXPECT_EQ(whole.output.size(), (3u << 20) + 9);
  auto failed = e.Output("sh", {"-c", writes(3, 1)});
  EXPECT_EQ(failed.error.text(), "exit status 1");
  ASSERT_EQ(failed.output.size(), kFailedCommandOutput);
  EXPECT_TRUE(failed.output.ends_with("xx\nthe end\n"));
}

TEST(ProcessTest, OutputPastItsLimitStopsTheProcessAndItsHelpersAtOnce) {
  Exec e;
  char helper_file[] = "/tmp/quorvel-helper-XXXXXX";
  ::close(::mkstemp(helper_file));
  // Writes without end, beside a helper of its own.
  auto out = e.Output("sh", {"-c", std::string("sleep 600 & echo $! > ") + helper_file +
                                       "; tr '\\0' x < /dev/zero"});
  EXPECT_EQ(out.error.text(), "output larger than 64 MiB");
  EXPECT_EQ(out.output, std::string(kFailedCommandOutput, 'x'));
  std::ifstream f(helper_file);
  pid_t helper = 0;
  f >> helper;
  ::unlink(helper_file);
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(Ends(helper)) << "the helper outlived the reader";
}

TEST(ProcessTest, OutputDoesNotWaitForWhatTheProcessLeftBehind) {
  Exec e;
  // The helper keeps the output pipe open long after the process ended.
  auto cmd = e.exec.Create("sh", {"-c", "sleep 60 & echo $!; echo done"});
  auto out = e.Output(*cmd);
  EXPECT_FALSE(out.error);
  ASSERT_THAT(out.output, ::testing::EndsWith("\ndone\n"));
  pid_t helper = std::stoi(out.output);
  EXPECT_EQ(::kill(helper, 0), 0) << "returned before the helper ended";
  // The helper is of the command's group, which ends with the command.
  cmd.reset();
  EXPECT_TRUE(Ends(helper));
}

TEST(ProcessTest, TheEnvironmentIsExactlyWhatWasSet) {
  Exec e;
  auto cmd = e.exec.Create("/usr/bin/env", {});
  cmd->SetEnv("A", "1");
  cmd->SetEnv("PATH", "");
  EXPECT_EQ(e.Output(*cmd).output, "A=1\nPATH=\n");
  // None set: the tool's own.
  setenv("QV_PROCESS_TEST", "yes", 1);
  EXPECT_THAT(e.Output("/usr/bin/env", {}).output, HasSubstr("QV_PROCESS_TEST=yes\n"));
}

TEST(ProcessTest, ChildrenStartWithDefaultSignalsAndNullInput) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  Exec e;
  auto out = e.Output("sh", {"-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status; cat"});
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::signal(SIGPIPE, old_pipe);
  // The C library keeps two signals of its own; the rest is the default.
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(out.output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2)
      << out.output;
  EXPECT_EQ(blocked, 0u);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) EXPECT_EQ(ignored & (1ull << (sig - 1)), 0u);
}

TEST(ProcessTest, ChildrenGetOnlyTheStandardStreams) {
  // Sockets are opened without close-on-exec (as the server's listeners
  // are): a child that kept one would hold the port after the tool ends.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 3);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  Exec e;
  std::string fd = std::to_string(listener);
  auto out = e.Output("sh", {"-c", "for fd in 0 1 2 " + fd +
                                       "; do [ -e /proc/self/fd/$fd ] && echo $fd; done; true"});
  ::close(listener);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.output, "0\n1\n2\n");
}

TEST(ProcessTest, KillSignalsOnceAndTheProcessIsReaped) {
  Exec e;
  auto cmd = e.exec.Create("sleep", {"30"});
  EXPECT_EQ(cmd->Kill().error().text(), "os: process not started");
  auto out = cmd->StdoutPipe();
  ASSERT_TRUE(out);
  ASSERT_TRUE(cmd->Start());
  EXPECT_TRUE(cmd->Kill());
  Await(e.io, cmd->AwaitExit(std::chrono::seconds(30)));
  // Reaped: its number is not signalled again.
  auto again = cmd->Kill();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "os: process already finished");
}

TEST(ProcessTest, KillTakesTheHelpersOfTheProcessAlsoAfterItEnded) {
  Exec e;
  for (bool leader_ends : {false, true}) {
    std::unique_ptr<command> cmd;
    std::string said = ThroughFifo([&](const std::string& fifo) {
      cmd = e.exec.Create(
          "sh", {"-c", "sleep 600 & echo $! > " + fifo + (leader_ends ? "" : "; sleep 600")});
      ASSERT_TRUE(cmd->Start());
    });
    ASSERT_TRUE(cmd);
    pid_t helper = 0;
    std::istringstream(said) >> helper;
    ASSERT_GT(helper, 0);
    if (leader_ends) Await(e.io, cmd->AwaitExit(std::chrono::seconds(30)));
    auto killed = cmd->Kill();
    EXPECT_EQ(bool(killed), !leader_ends);
    EXPECT_TRUE(Ends(helper)) << "leader ends: " << leader_ends;
  }
}

pid_t ParentOf(pid_t pid) {
  std::istringstream fields(StatFields(pid));
  char state;
  pid_t ppid = 0;
  fields >> state >> ppid;
  return ppid;
}

// A helper in a session of its own, with a child in its group, outlives the
// reader that started it: the tool adopts it, KillDescendants ends both, and
// the reaper takes both once they have ended. A child of a running command
// ends too, and the command is left to its own reaping.
TEST(ProcessTest, HelpersThatLeaveTheirGroupAreAdoptedKilledAndReaped) {
  ASSERT_TRUE(BecomeSubreaper());
  Exec e;
  OrphanReaper reaper(e.io.get_executor());
  char pids_file[] = "/tmp/quorvel-helpers-XXXXXX";
  ::close(::mkstemp(pids_file));
  const std::string file = pids_file;
  auto out = e.Output("sh", {"-c", "setsid sh -c 'sleep 600 & echo $$ $! > " + file + ".part; mv " +
                                       file + ".part " + file + "; wait' & while [ ! -s " + file +
                                       " ]; do sleep 0.01; done"});
  EXPECT_FALSE(out.error) << out.error.text();
  pid_t helper = 0, child = 0;
  std::ifstream(file) >> helper >> child;
  ::unlink(pids_file);
  ASSERT_GT(helper, 0);
  ASSERT_GT(child, 0);
  // The reader has ended and been reaped: the helper is the tool's now (a
  // child is handed on as its parent exits, before that exit can be seen).
  EXPECT_EQ(ParentOf(helper), ::getpid());
  EXPECT_FALSE(IsZombie(helper));

  auto app = e.exec.Create("sleep", {"600"});
  ASSERT_TRUE(app->Start());
  KillDescendants();
  Await(e.io, app->AwaitExit(std::chrono::seconds(30)));
  // Gone, not zombies: the reaper took them; the app's own command still
  // holds its number.
  auto reaped = [](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; };
  for (int i = 0; i < 500 && !(reaped(helper) && reaped(child)); ++i) {
    e.io.run_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped(helper));
  EXPECT_TRUE(reaped(child));
  auto again = app->Kill();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "os: process already finished");
}

// Collects the relayed lines.
class Lines : public testing::NullOutput {
 public:
  std::vector<std::string> lines;
  void PrintAppLogLine(std::string_view line) override { lines.emplace_back(line); }
};

std::vector<std::string> Relay(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // The writer runs beside the relay: the input is larger than a pipe holds.
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(fds[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  Lines out;
  asio::io_context io;
  Await(io, RelayLines(asio::posix::stream_descriptor(io, fds[0]), out));
  writer.join();
  return out.lines;
}

TEST(RelayTest, LinesAndTheLimit) {
  EXPECT_THAT(Relay("a\r\nb\n\nlast"), ElementsAre("a", "b", "", "last"));
  EXPECT_THAT(Relay(""), IsEmpty());
  std::string fits(kMaxAppLineLength - 1, 'f');
  std::string too_long(kMaxAppLineLength, 'x');
  EXPECT_THAT(Relay(fits + "\n" + "after\n"), ElementsAre(fits, "after"));
  // The relay ends at a line past the limit, having read the rest.
  EXPECT_THAT(Relay("before\n" + too_long + "\nafter\n" + std::string(200000, 'z')),
              ElementsAre("before"));
  EXPECT_THAT(Relay("before\n" + too_long), ElementsAre("before"));
  EXPECT_THAT(Relay(fits), ElementsAre(fits));
}

}  // namespace
}  // namespace quorvel::appdev
