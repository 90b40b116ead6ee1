// "legacy init": a new project of the older generation, registered as a tool
// whose ID is kept in the project's app-ID file.
#pragma once

#include <functional>
#include <memory>

#include "cli/command.h"
#include "cmd/init/init.h"
#include "gqlclient/client.h"
#include "internal/gql/app/app.h"

namespace quorvel::cmd::legacy::initialize {

// The "legacy init" command, whose flags fill the fields of the older
// generation (name, description, library, app file and requirements file);
// `client` gives the shared client the new tool is registered on. `run`,
// when given, takes the place of the command's own run.
std::unique_ptr<cli::Command> NewInitCmd(std::function<const gqlclient::QueryClient&()> client,
                                         cli::OptionsRunFunc<init::InitOptions> run = nullptr);

// Initializes the project and registers it as a tool on the client that
// `client` gives once the project is written. Every failure is printed; the
// command always ends with status 0.
void run(const std::function<const gqlclient::QueryClient&()>& client,
         const init::InitOptions& options);

void printSuccess(const gql::app::App& tool);

}  // namespace quorvel::cmd::legacy::initialize
