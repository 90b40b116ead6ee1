/*
 * Runs a Node script as a child process that plays the platform for tests, and talks to it in
 * lines of JSON over its standard input and output. Start waits for a first line that carries the
 * URL; after that, Call writes one command and reads one reply, and the other requests go through
 * it. EnvGuard is separate: it changes an environment variable for the length of a scope.
 */
#include "fakeplatform/fakeplatform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/format.h"

extern char** environ;

namespace fakeplatform {

namespace {

std::string SourceDir() {
  const char* source = std::getenv("QV_SOURCE_DIR");
  return source == nullptr ? "" : source;
}

}  // namespace

std::string TLSCertificateFile() { return SourceDir() + "/tests/fixtures/tls/localhost.pem"; }

base::Expected<std::unique_ptr<FakePlatform>> FakePlatform::Start(bool tls) {
  if (SourceDir().empty()) return base::Fail("QV_SOURCE_DIR is not set");
  std::string script = SourceDir() + "/tests/fakes/platform/main.mjs";
  std::string tls_flag = "--tls";
  std::string key = SourceDir() + "/tests/fixtures/tls/localhost-key.pem";
  std::string cert = TLSCertificateFile();

  int in[2], out[2];
  // With O_CLOEXEC the child keeps only the copies made by dup2 as 0 and 1. If it inherited the
  // write end of its own input, closing to_child_ would never give it an end of file.
  if (pipe2(in, O_CLOEXEC) != 0) return base::Fail(std::strerror(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return base::Fail(std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char node[] = "node";
  // The unused places stay null: without TLS the list ends after the script, with TLS after the
  // certificate.
  char* argv[] = {node, script.data(), nullptr, nullptr, nullptr, nullptr};
  if (tls) {
    argv[2] = tls_flag.data();
    argv[3] = key.data();
    argv[4] = cert.data();
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends. With out[1] still open here, a read would not see the
  // end of the output when the child dies.
  close(in[0]);
  close(out[1]);
  // The object takes the pipe ends before rc is checked, so the destructor closes them on each
  // failure below.
  std::unique_ptr<FakePlatform> fake(new FakePlatform());
  fake->to_child_ = in[1];
  fake->from_child_ = out[0];
  if (rc != 0) return base::Fail(base::Format("starting node: %s", std::strerror(rc)));
  fake->pid_ = pid;
  auto line = fake->ReadLine();
  if (!line) return base::Fail(line.error());
  Json hello = Json::parse(*line, nullptr, false);
  if (!hello.is_object() || !hello.contains("url")) {
    return base::Fail(base::Format("unexpected first line of the fake platform: %s", *line));
  }
  fake->url_ = hello["url"].get<std::string>();
  return fake;
}

// Waits up to about 5 seconds (100 times 50 ms) for the child to end by itself, then kills it.
// Either way waitpid collects it, so no zombie is left.
FakePlatform::~FakePlatform() {
  if (to_child_ >= 0) close(to_child_);  // the fake ends with its input
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(50000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (from_child_ >= 0) close(from_child_);
}

// Returns one line without its newline. Bytes read beyond it stay in pending_ for the next call:
// after "a\nb" arrives, "a" is returned and "b" is kept. The 20 seconds apply to each wait for
// data, not to the whole line.
base::Expected<std::string> FakePlatform::ReadLine() {
  for (;;) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    pollfd p{from_child_, POLLIN, 0};
    int ready = poll(&p, 1, 20000);
    if (ready <= 0) return base::Fail("the fake platform does not answer");
    char buf[65536];
    ssize_t n = read(from_child_, buf, sizeof buf);
    if (n <= 0) return base::Fail("the fake platform ended");
    pending_.append(buf, static_cast<size_t>(n));
  }
}

// dump() without indentation escapes newlines inside strings, so a command is one line. Replies
// are matched by order alone, so calls must not overlap. A reply with "error" becomes a failure.
base::Expected<Json> FakePlatform::Call(const Json& command) {
  std::string line = command.dump() + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(to_child_, line.data() + done, line.size() - done);
    if (n <= 0) return base::Fail("writing to the fake platform failed");
    done += static_cast<size_t>(n);
  }
  auto reply = ReadLine();
  if (!reply) return base::Fail(reply.error());
  Json answer = Json::parse(*reply, nullptr, false);
  if (answer.is_discarded()) return base::Fail("unreadable answer of the fake platform");
  if (answer.is_object() && answer.contains("error")) {
    return base::Fail(answer["error"].get<std::string>());
  }
  return answer;
}

base::Expected<void> FakePlatform::SetScenario(const Json& scenario) {
  auto r = Call({{"cmd", "scenario"}, {"scenario", scenario}});
  if (!r) return base::Fail(r.error());
  return {};
}

base::Expected<Json> FakePlatform::Requests() { return Call({{"cmd", "requests"}}); }

// A failed request also gives an empty array, so an empty result does not prove that nothing was
// sent.
Json FakePlatform::GraphQLRequests() {
  Json out = Json::array();
  auto all = Requests();
  if (!all) return out;
  for (auto& r : (*all)["http"]) {
    if (r.value("kind", "") == "graphql") out.push_back(r);
  }
  return out;
}

// Started on first use and kept until the process exits. A failed start aborts, as there is no
// object to return.
FakePlatform& Shared() {
  static std::unique_ptr<FakePlatform> fake = [] {
    auto started = FakePlatform::Start();
    if (!started) {
      std::fprintf(stderr, "cannot start the fake platform: %s\n", started.error().text().c_str());
      std::abort();
    }
    return std::move(*started);
  }();
  return *fake;
}

// A null value unsets the variable. old_ stays empty if it was not set before, which keeps "unset"
// apart from "set to an empty text" for the destructor.
EnvGuard::EnvGuard(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

EnvGuard::~EnvGuard() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// Throws on malformed text, unlike the parsing in Start and Call.
Json ParseJson(std::string_view text) { return Json::parse(text); }

}  // namespace fakeplatform
