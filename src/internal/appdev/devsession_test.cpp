#include "internal/appdev/devsession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/format.h"

namespace quorvel::appdev {
namespace {

namespace fs = std::filesystem;

// A port nobody listens on at the moment.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool Listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return connected;
}

// Reads what a writer of the FIFO at path writes until it closes, waiting
// at most limit for each part.
std::string ReadFifo(const fs::path& path, std::chrono::milliseconds limit) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  std::string text;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) break;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0 && !text.empty()) {
      break;
    }
  }
  close(fd);
  return text;
}

bool Exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// A session is built, runs its app through the stand-in package, and is
// torn down as an object: the signal ends it, the server closes, the app is
// killed and reaped, and the destructor joins every thread the session
// started (which the process's own end skips).
TEST(DevSessionTest, RunsTheAppAndIsTornDownWhole) {
  const char* src = std::getenv("QV_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  fs::path dir = fs::temp_directory_path() / ("qv-devsession-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The app is given no environment of the tool's: it finds the package in
  // its working folder.
  fs::create_directory_symlink(fs::path(src) / "python" / "quorvel", dir / "quorvel");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  fs::path fifo = dir / "started";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The app tells the test its process number once it runs.
  std::ofstream(dir / "app.py") << base::Format(R"(import os, sys
import quorvel as qv
if sys.argv[1:2] == ["run"]:
    with open(%q, "w") as f:
        f.write(str(os.getpid()))
class App(qv.App):
    text = qv.Text("A text", default="hello")
)",
                                                fifo.string());
  const int port = FreePort();

  auto session = std::make_unique<devSession>("/usr/bin/python3", (dir / "app.py").string(), "App",
                                              std::to_string(port));
  int status = -1;
  std::atomic<bool> ended = false;
  std::thread loop([&] {
    status = session->run();
    ended = true;
  });
  const std::string app_pid = ReadFifo(fifo, std::chrono::seconds(60));
  const bool listening = Listening(port);
  const pid_t app = app_pid.empty() ? 0 : std::stoi(app_pid);
  const bool app_ran = app > 0 && Exists(app);

  // The session's signal set takes it on its loop (it is set up before the
  // app starts, and stays until the session is destroyed).
  if (!ended) kill(getpid(), SIGTERM);
  loop.join();
  fs::current_path(cwd);
  ASSERT_TRUE(app_ran) << "the app did not start";
  EXPECT_TRUE(listening);
  EXPECT_EQ(status, 0);
  session->FlushOutput();
  session.reset();
  EXPECT_FALSE(Listening(port));
  // The app's number stays reserved (a zombie) while the session holds it.
  EXPECT_FALSE(Exists(app)) << "the app outlived the session";
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child of the session is left";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::appdev
