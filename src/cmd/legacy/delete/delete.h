// "legacy delete": removes a tool and its resources from the platform.
#pragma once

#include "base/error.h"
#include "cli/command.h"
#include "gqlclient/client.h"

namespace quorvel::cmd::legacy::deletecmd {

cli::Command& DeleteCmd();

// Deletes the tool named by the one argument, else the current folder's
// tool; every failure is printed.
base::Expected<void> deleteApp(const gqlclient::QueryClient& client, const cli::Args& args);

}  // namespace quorvel::cmd::legacy::deletecmd
