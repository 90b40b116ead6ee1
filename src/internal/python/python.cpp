/*
 * Finds a Python version by running interpreters found on PATH and parsing what they print.
 * Control passes from PythonVersion to getPythonVersion, which first captures the text of an
 * interpreter that exits cleanly and then extracts a version from it. The two error constants
 * travel back along the same path, and PythonVersion turns either into a printed notice and the
 * fallback version. No state is kept between calls, so each call searches and spawns afresh.
 */
#include "internal/python/python.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/format.h"
#include "base/utf8.h"
#include "files/files.h"
#include "fsutil/path.h"
#include "internal/output/output.h"

extern char** environ;

namespace quorvel::python {

const base::Error ErrDetectPythonExecutable =
    base::Error::New("could not detect python executable");
const base::Error ErrDetectPythonVersion = base::Error::New("could not detect python version");

namespace {

// Order is preference: a later name is tried only when the earlier ones are missing or fail to run
// cleanly.
constexpr const char* kNames[] = {"python",     "python3",    "python3.9",
                                  "python3.10", "python3.11", "python3.12"};

// The first executable regular file of that name in an absolute PATH folder.
std::optional<std::string> LookPath(std::string_view name) {
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "";
  size_t start = 0;
  // The bound is inclusive so that an empty PATH still makes one pass, whose empty entry is
  // skipped. For "/a:/b" (size 5) start goes 0, 3, 6 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = fsutil::JoinPath(dir, name);
    struct stat st;
    // stat follows symbolic links, so a link to an interpreter counts, while a folder of that
    // name, which may also carry execute permission, is rejected by S_ISREG.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Runs program -V with standard output captured; none unless it exits 0.
std::optional<std::string> RunVersion(const std::string& program) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as descriptor 1
  // does not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  files::Fd read_end(out[0]), write_end(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string arg0 = program, arg1 = "-V";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  // The parent must give up its write end before reading, or read would never report end of file.
  write_end = files::Fd();
  std::string output;
  char buf[4096];
  // Reading goes on after the size cap is reached, because a child blocked on a full pipe would
  // never exit and waitpid below would hang.
  for (;;) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A version is one short line; the rest is not kept.
    if (output.size() < (1 << 16)) output.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal counts as failure too, so the caller moves on to the next name.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The match of digits, any one character but a line feed, digits, starting at
// `start`, with the longest second run of digits; scanned in one pass, as an
// interpreter's output may be long. A first run of three or more digits
// matches by itself (its middle digit is the one character).
std::optional<std::string_view> VersionAt(std::string_view s, size_t start) {
  size_t end = start;
  while (IsDigit(s, end)) ++end;
  if (end == start) return std::nullopt;
  // For "3.11.4" from 0, end is 1, the dot is one byte wide, second starts at 2 and stops at 4,
  // giving "3.11".
  if (end < s.size() && s[end] != '\n') {
    uint32_t rune;
    size_t width = base::DecodeRune(s.substr(end), &rune);
    size_t second = end + (width == 0 ? 1 : width);
    if (IsDigit(s, second)) {
      while (IsDigit(s, second)) ++second;
      return s.substr(start, second - start);
    }
  }
  if (end - start >= 3) return s.substr(start, end - start);
  return std::nullopt;
}

}  // namespace

// Each name gets one attempt, with its first hit on PATH: if that program fails, the same name in
// a later folder is not tried.
base::Expected<std::string> execPythonVersionCommand() {
  for (const char* name : kNames) {
    auto program = LookPath(name);
    if (!program) continue;
    if (auto output = RunVersion(*program)) return *output;
  }
  return base::Fail(ErrDetectPythonExecutable);
}

// Works in two steps: some "Python " must be directly followed by a version, but the result is the
// first version anywhere in the text, so "v1.2 Python 3.9" gives "1.2".
base::Expected<std::string> extractPythonVersion(std::string_view output) {
  constexpr std::string_view kMarker = "Python ";
  bool marked = false;
  for (size_t at = output.find(kMarker); at != std::string_view::npos && !marked;
       at = output.find(kMarker, at + 1)) {
    marked = VersionAt(output, at + kMarker.size()).has_value();
  }
  if (!marked) return base::Fail(ErrDetectPythonVersion);
  for (size_t i = 0; i < output.size(); ++i) {
    // Only the start of a digit run is tried. A match from inside a run implies one from its
    // start, so nothing is lost and long runs are not rescanned.
    if (!IsDigit(output, i) || (i > 0 && IsDigit(output, i - 1))) continue;
    if (auto version = VersionAt(output, i)) return std::string(*version);
  }
  return base::Fail(ErrDetectPythonVersion);
}

base::Expected<std::string> getPythonVersion(std::string& output) {
  // Cleared first, so a failed search leaves it empty rather than holding the caller's old text.
  output.clear();
  BASE_ASSIGN_OR_RETURN(auto run, execPythonVersionCommand());
  output = run;
  return extractPythonVersion(output);
}

std::string PythonVersion() {
  std::string output;
  auto version = getPythonVersion(output);
  if (version) return *version;
  std::string notice =
      base::Is(version.error(), ErrDetectPythonExecutable)
          ? base::Format(
                "Python interpeter not found, setting Python version to '%s' for the app.\n",
                kFallbackVersion)
          : base::Format(
                "Could not parse python version '%s', setting Python version to '%s' for the "
                "app.\n",
                output, kFallbackVersion);
  output::Print(notice);
  return kFallbackVersion;
}

}  // namespace quorvel::python
