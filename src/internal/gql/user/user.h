// The logged-in user with the organisations they belong to.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "gqlclient/client.h"
#include "internal/gql/organization/organization.h"

namespace quorvel::gql::user {

struct User {
  std::string FullName;
  std::vector<organization::OrganizationMembership> Memberships;  // in reply order
};

base::Expected<User> QueryUser(const gqlclient::QueryClient& client);

}  // namespace quorvel::gql::user
