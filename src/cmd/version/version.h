#pragma once

#include "cli/command.h"

namespace quorvel::cmd::version {

// The "version" command.
cli::Command& Cmd();

}  // namespace quorvel::cmd::version
