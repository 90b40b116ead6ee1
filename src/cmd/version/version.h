#pragma once

#include <memory>

#include "cli/command.h"

namespace quorvel::cmd::version {

// The "version" command; it has no flags and uses no service.
std::unique_ptr<cli::Command> NewCmd();

}  // namespace quorvel::cmd::version
