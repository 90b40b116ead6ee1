// "legacy list": the user's tools as a table.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "cli/command.h"
#include "gqlclient/client.h"
#include "internal/auth/auth.h"
#include "internal/gql/app/app.h"
#include "term/table.h"

namespace quorvel::cmd::legacy::list {

// The "legacy list" command; it has no flags. `authenticator` and `client`
// give the services of a run, whose failure of list becomes
// ErrAlreadyPrinted.
std::unique_ptr<cli::Command> NewListCmd(std::function<auth::Authenticator&()> authenticator,
                                         std::function<const gqlclient::QueryClient&()> client);

// Needs a user stored in the keyring (without one it prints the login
// message and succeeds); a failed request is printed and returned.
base::Expected<void> list(auth::Authenticator& authenticator, const gqlclient::QueryClient& client);

// The table of the tools in reply order, ready to render.
term::Table setupTable(const std::vector<gql::app::App>& apps);

// "✅" for a public tool, else empty.
std::string getPublicEmoji(const gql::app::App& app);

// The day of the time in the local zone, as 2024-Mar-05; empty for none.
std::string formatCreatedAt(const gql::app::App& app);

}  // namespace quorvel::cmd::legacy::list
