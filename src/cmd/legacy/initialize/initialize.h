// "legacy init": a new project of the older generation, registered as a tool
// whose ID is kept in the project's app-ID file.
#pragma once

#include "cli/command.h"
#include "cmd/init/init.h"
#include "internal/gql/app/app.h"

namespace quorvel::cmd::legacy::initialize {

cli::Command& InitCmd();
// What the flags of InitCmd write for its run (the fields of the older
// generation: name, description, library, app file and requirements file).
init::InitializeInput& InitCmdOptions();

// Every failure is printed; the command always ends with status 0.
void run(const cli::Args& args);

void printSuccess(const gql::app::App& tool);

}  // namespace quorvel::cmd::legacy::initialize
