#pragma once

#include <string_view>

#include "base/error.h"
#include "cli/command.h"

namespace quorvel::cmd {

extern const base::Error ErrNotAuthorized;

// The root command with every top-level command attached.
cli::Command& RootCmd();

// Runs the command line; prints every error a command did not print itself
// and ends the process with status 1 on any error.
void Execute(int argc, char** argv);

// Runs the command line and returns the exit status, for tests.
int Run(const cli::Args& args);

bool commandRequiresAuthentication(std::string_view command_path);

}  // namespace quorvel::cmd
