#pragma once

#include "base/error.h"
#include "cli/command.h"

namespace quorvel::cmd::args {

// The argument check of the group commands: the help-requested error when no
// word follows the command.
base::Expected<void> SubCommandRequired(cli::Command& command, const cli::Args& args);

}  // namespace quorvel::cmd::args
