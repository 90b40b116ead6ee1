#pragma once

#include "cli/command.h"

namespace quorvel::cmd::legacy {

// The "legacy" command group with its subcommands attached.
cli::Command& LegacyRootCmd();

}  // namespace quorvel::cmd::legacy
