#pragma once

#include <memory>

#include "cli/command.h"

namespace quorvel::cmd::token {

// The "token" command group with create and revoke attached, each on a new
// token service per run.
std::unique_ptr<cli::Command> NewCmd();

}  // namespace quorvel::cmd::token
