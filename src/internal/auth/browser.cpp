// The browser opener: the system's own command, started directly.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "internal/auth/auth.h"

extern char** environ;

namespace quorvel::auth {
namespace {

#if defined(__APPLE__)
constexpr char kOpener[] = "open";
#else
constexpr char kOpener[] = "xdg-open";
#endif

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

base::Expected<void> OpenURL(const std::string& address) {
  // The address comes from the identity provider: only web addresses are
  // handed to the opener, which would also open files and other schemes.
  if (!startsWithNoCase(address, "https://") && !startsWithNoCase(address, "http://")) {
    // The address holds the user code: it stays out of the error.
    return base::Fail("refusing to open the address: not an http or https address");
  }
  std::string opener = kOpener;
  char* argv[] = {opener.data(), const_cast<char*>(address.c_str()), nullptr};
  pid_t pid;
  // The child shares the tool's standard output and error.
  int rc = posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return base::Fail(base::Format("cannot start %s: %s", opener, std::strerror(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return base::Fail(base::Format("cannot wait for %s: %s", opener, std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return base::Fail(base::Format("%s exited with status %d", opener, WEXITSTATUS(status)));
  }
  return base::Fail(base::Format("%s ended by signal %d", opener, WTERMSIG(status)));
}

}  // namespace quorvel::auth
