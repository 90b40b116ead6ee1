// What the listing commands share: a table of what the logged-in user may
// see, or the login message when nobody is logged in.
#pragma once

#include <functional>

#include "base/error.h"
#include "internal/auth/auth.h"
#include "term/table.h"

namespace quorvel::cmd::usertable {

// With a user in the keyring, prints the table that query gives; without
// one, prints the login message and succeeds. A failed query prints its own
// error before it returns it; the error is given back.
base::Expected<void> PrintForUser(auth::Authenticator& authenticator,
                                  const std::function<base::Expected<term::Table>()>& query);

}  // namespace quorvel::cmd::usertable
