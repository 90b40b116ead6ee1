#include "internal/appdev/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "internal/appdev/runner.h"
#include "internal/appdev/testing.h"

namespace quorvel::appdev {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(ProcessTest, OutputTakesBothStreamsInOrderAndTheExitStatus) {
  execCommandExecutor exec;
  auto ok = exec.Create("sh", {"-c", "echo out; echo err >&2; echo out2"})->Output();
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.output, "out\nerr\nout2\n");
  auto failed = exec.Create("sh", {"-c", "echo partial; exit 3"})->Output();
  EXPECT_EQ(failed.error.text(), "exit status 3");
  EXPECT_EQ(failed.output, "partial\n");
  auto missing = exec.Create("no-such-program-here", {})->Output();
  EXPECT_EQ(missing.error.text(),
            "exec: \"no-such-program-here\": executable file not found in $PATH");
  EXPECT_THAT(exec.Create("/nonexistent/python", {})->Output().error.text(),
              HasSubstr("no such file or directory"));
}

TEST(ProcessTest, TheEnvironmentIsExactlyWhatWasSet) {
  execCommandExecutor exec;
  auto cmd = exec.Create("/usr/bin/env", {});
  cmd->SetEnv("A", "1");
  cmd->SetEnv("PATH", "");
  EXPECT_EQ(cmd->Output().output, "A=1\nPATH=\n");
  // None set: the tool's own.
  setenv("QV_PROCESS_TEST", "yes", 1);
  EXPECT_THAT(exec.Create("/usr/bin/env", {})->Output().output, HasSubstr("QV_PROCESS_TEST=yes\n"));
}

TEST(ProcessTest, ChildrenStartWithDefaultSignalsAndNullInput) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  execCommandExecutor exec;
  auto out = exec.Create("sh", {"-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status; cat"})->Output();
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
  execCommandExecutor exec;
  std::string fd = std::to_string(listener);
  auto out = exec.Create("sh", {"-c", "for fd in 0 1 2 " + fd +
                                          "; do [ -e /proc/self/fd/$fd ] && echo $fd; done; true"})
                 ->Output();
  ::close(listener);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.output, "0\n1\n2\n");
}

TEST(ProcessTest, KillSignalsOnceAndTheProcessIsReaped) {
  execCommandExecutor exec;
  auto cmd = exec.Create("sleep", {"30"});
  auto out = cmd->StdoutPipe();
  ASSERT_TRUE(out);
  ASSERT_TRUE(cmd->Start());
  EXPECT_TRUE(cmd->Kill());
  // Once it has ended, its number is not signalled again.
  for (int i = 0; i < 200 && cmd->Kill(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto again = cmd->Kill();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "os: process already finished");

  auto quick = exec.Create("true", {});
  ASSERT_TRUE(quick->Start());
  quick.reset();  // reaps it; a running one would be killed first
  auto running = exec.Create("sleep", {"30"});
  ASSERT_TRUE(running->Start());
  running.reset();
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
  RelayLines({}, fds[0], out);
  writer.join();
  close(fds[0]);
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
