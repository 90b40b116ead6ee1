#pragma once

#include "cli/command.h"

namespace quorvel::cmd::organization {

// The "organization" command group with create and list attached.
cli::Command& OrganizationRootCmd();

}  // namespace quorvel::cmd::organization
