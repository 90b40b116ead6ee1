// "legacy publish": puts the current folder's tool into the public app gallery.
#pragma once

#include "base/error.h"
#include "cli/command.h"
#include "gqlclient/client.h"

namespace quorvel::cmd::legacy::publish {

cli::Command& PublishCmd();

// Every failure is printed; a tool that is public already is no failure.
base::Expected<void> publish(const gqlclient::QueryClient& client);

}  // namespace quorvel::cmd::legacy::publish
