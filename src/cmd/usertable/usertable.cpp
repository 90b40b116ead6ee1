/*
 * Puts a login check in front of a listing query: the keyring is asked first, so without a user
 * the query never starts.
 */
#include "cmd/usertable/usertable.h"

#include "internal/output/output.h"

namespace quorvel::cmd::usertable {

base::Expected<void> PrintForUser(auth::Authenticator& authenticator,
                                  const std::function<base::Expected<term::Table>()>& query) {
  if (!authenticator.GetLoggedInUserFromKeyring()) {
    output::PrintErrorLogin();
    return {};
  }
  BASE_ASSIGN_OR_RETURN(term::Table table, query());
  output::PrintTable(table);
  return {};
}

}  // namespace quorvel::cmd::usertable
