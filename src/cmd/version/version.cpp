/*
 * Builds a command whose run writes the version as one line to the command's error stream, not to
 * standard output, and then succeeds.
 */
#include "cmd/version/version.h"

#include <cstdio>

#include "internal/version/version.h"

namespace quorvel::cmd::version {

std::unique_ptr<cli::Command> NewCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "version";
  cmd->short_help = "Print the version of the Quorvel CLI";
  cmd->run = [](cli::Command& self, const cli::Args&) -> base::Expected<void> {
    std::fprintf(self.Err(), "Quorvel CLI version %s\n", quorvel::version::Version);
    return {};
  };
  return cmd;
}

}  // namespace quorvel::cmd::version
