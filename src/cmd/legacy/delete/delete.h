// "legacy delete": removes a tool and its resources from the platform.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "cli/command.h"
#include "gqlclient/client.h"

namespace quorvel::cmd::legacy::deletecmd {

// The command; it has no flags. `client` gives the shared client of a run,
// whose failure becomes ErrAlreadyPrinted.
std::unique_ptr<cli::Command> NewDeleteCmd(std::function<const gqlclient::QueryClient&()> client);

// Deletes the tool named by the one argument, else the current folder's
// tool; every failure is printed.
base::Expected<void> deleteApp(const gqlclient::QueryClient& client, const cli::Args& args);

}  // namespace quorvel::cmd::legacy::deletecmd
