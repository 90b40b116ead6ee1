// "legacy unpublish": takes the current folder's tool out of the public app gallery.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "cli/command.h"
#include "gqlclient/client.h"

namespace quorvel::cmd::legacy::unpublish {

// The command; it has no flags. `client` gives the shared client of a run,
// whose failure becomes ErrAlreadyPrinted.
std::unique_ptr<cli::Command> NewUnpublishCmd(
    std::function<const gqlclient::QueryClient&()> client);

// Every failure is printed; a tool that is not public is no failure.
base::Expected<void> unpublish(const gqlclient::QueryClient& client);

}  // namespace quorvel::cmd::legacy::unpublish
