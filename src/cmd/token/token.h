#pragma once

#include "cli/command.h"

namespace quorvel::cmd::token {

// The "token" command group with create and revoke attached.
cli::Command& Cmd();

}  // namespace quorvel::cmd::token
