// "legacy unpublish": takes the current folder's tool out of the public app gallery.
#pragma once

#include "base/error.h"
#include "cli/command.h"
#include "gqlclient/client.h"

namespace quorvel::cmd::legacy::unpublish {

cli::Command& UnpublishCmd();

// Every failure is printed; a tool that is not public is no failure.
base::Expected<void> unpublish(const gqlclient::QueryClient& client);

}  // namespace quorvel::cmd::legacy::unpublish
