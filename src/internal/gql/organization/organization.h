// Creating an organisation on the platform, on the shared query-text client.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "gqlclient/client.h"

namespace quorvel::gql::organization {

struct Organization {
  std::string Typename;  // "__typename"
  std::string ID;
  std::string Name;
  std::string Slug;

  // The display block: name and page address, the platform's texts made
  // base::Printable.
  std::string String() const;
};

// A membership role as the platform sends it.
using Role = std::string;

struct OrganizationMembership {
  organization::Role Role;
  organization::Organization Organization;
};

// The shared client's text for the platform's refusal of a name's characters.
extern const base::Error ErrOrganizationNameInvalidCharacter;

// Reads an organisation object of a reply; keys match without regard to case.
Organization DecodeOrganization(const gqlclient::Json& object);

base::Expected<Organization> Create(std::string_view name, const gqlclient::QueryClient& client);

}  // namespace quorvel::gql::organization
