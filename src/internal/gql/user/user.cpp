/*
 * Asks for the logged-in user and copies the reply into a record. A failed request is an error,
 * but parts of the reply that are missing or of another type keep their defaults.
 */
#include "internal/gql/user/user.h"

#include "gqlclient/gqlclient.h"

namespace quorvel::gql::user {
namespace {

constexpr char kMeQuery[] = R"(query Me {
  me {
    fullName
    memberships {
      role
      organization {
        id
        name
        slug
      }
    }
  }
})";

}  // namespace

base::Expected<User> QueryUser(const gqlclient::QueryClient& client) {
  gqlclient::Json data;
  BASE_TRY(client.Run(kMeQuery, {}, data));
  User user;
  const gqlclient::Json me = data.is_object() && data.contains("me") ? data["me"] : nullptr;
  // A reply without a user object gives an empty User, not an error.
  if (!me.is_object()) return user;
  if (me.contains("fullName") && me["fullName"].is_string()) user.FullName = me["fullName"];
  if (me.contains("memberships") && me["memberships"].is_array()) {
    for (const auto& m : me["memberships"]) {
      organization::OrganizationMembership membership;
      if (m.contains("role") && m["role"].is_string()) membership.Role = m["role"];
      if (m.contains("organization")) {
        membership.Organization = organization::DecodeOrganization(m["organization"]);
      }
      // Added even when the role or organization was missing, so the list matches the reply entry
      // by entry.
      user.Memberships.push_back(std::move(membership));
    }
  }
  return user;
}

}  // namespace quorvel::gql::user
