#include "cmd/version/version.h"

#include <cstdio>

#include "internal/version/version.h"

namespace quorvel::cmd::version {

cli::Command& Cmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  cmd.use = "version";
  cmd.short_help = "Print the version of the Quorvel CLI";
  cmd.run = [](cli::Command& self, const cli::Args&) -> base::Expected<void> {
    std::fprintf(self.Err(), "Quorvel CLI version %s\n", quorvel::version::Version);
    return {};
  };
  return cmd;
}

}  // namespace quorvel::cmd::version
