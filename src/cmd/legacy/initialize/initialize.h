// "legacy init": a new project of the older generation, registered as a tool
// whose ID is kept in the project's app-ID file.
#pragma once

#include "cli/command.h"
#include "internal/gql/app/app.h"

namespace quorvel::cmd::legacy::initialize {

cli::Command& InitCmd();

// Every failure is printed; the command always ends with status 0.
void run(const cli::Args& args);

void printSuccess(const gql::app::App& tool);

}  // namespace quorvel::cmd::legacy::initialize
