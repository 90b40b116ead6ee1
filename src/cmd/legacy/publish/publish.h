// "legacy publish": puts the current folder's tool into the public app gallery.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "cli/command.h"
#include "gqlclient/client.h"

namespace quorvel::cmd::legacy::publish {

// The command; it has no flags. `client` gives the shared client of a run,
// whose failure becomes ErrAlreadyPrinted.
std::unique_ptr<cli::Command> NewPublishCmd(std::function<const gqlclient::QueryClient&()> client);

// Every failure is printed; a tool that is public already is no failure.
base::Expected<void> publish(const gqlclient::QueryClient& client);

}  // namespace quorvel::cmd::legacy::publish
