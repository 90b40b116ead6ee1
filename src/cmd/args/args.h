#pragma once

#include <string>

#include "base/error.h"
#include "cli/command.h"

namespace quorvel::cmd::args {

extern const base::Error ErrOptionalAppDirArgCount;

// The argument check of the group commands: the help-requested error when no
// word follows the command.
base::Expected<void> SubCommandRequired(cli::Command& command, const cli::Args& args);

// The argument check of the commands that take an optional app folder: one
// argument is stored in target, none leaves it as it is; more print the
// command's help and an error and give ErrOptionalAppDirArgCount.
cli::RunFunc OptionalAppDir(std::string& target);

}  // namespace quorvel::cmd::args
