/*
 * Creates an organization with one mutation and decodes the reply into a record, which can also
 * print itself as a display block. The outcome is judged in two steps: first the client's error,
 * then the type name in the payload.
 */
#include "internal/gql/organization/organization.h"

#include "base/format.h"
#include "gqlclient/gqlclient.h"
#include "internal/links/links.h"

namespace quorvel::gql::organization {
namespace {

constexpr char kCreateMutation[] = R"(mutation OrganizationCreate($name: String!) {
  organizationCreate(input: { name: $name }) {
    __typename
    ... on Organization {
      id
      name
      slug
    }
  }
})";

// A value that is not a string gives an empty text, so a record can be partly blank without an
// error.
std::string TextField(const gqlclient::Json& object, std::string_view key) {
  const gqlclient::Json& v = gqlclient::MemberFold(object, key);
  return v.is_string() ? v.get<std::string>() : "";
}

}  // namespace

const base::Error ErrOrganizationNameInvalidCharacter = base::Error::New(
    std::string(gqlclient::kServerFailurePrefix) + "organization name contains invalid characters");

std::string Organization::String() const {
  return base::SprintfPrintable("\nOrganization:\n  name     %s\n  url      %s\n\t",
                                {Name, links::GetOrganizationURL(Slug)});
}

Organization DecodeOrganization(const gqlclient::Json& object) {
  Organization o;
  // The type name is looked up by its exact key, unlike the three fields below.
  if (object.is_object() && object.contains("__typename") && object["__typename"].is_string()) {
    o.Typename = object["__typename"].get<std::string>();
  }
  o.ID = TextField(object, "id");
  o.Name = TextField(object, "name");
  o.Slug = TextField(object, "slug");
  return o;
}

base::Expected<Organization> Create(std::string_view name, const gqlclient::QueryClient& client) {
  gqlclient::Json data;
  auto sent = client.Run(kCreateMutation, {{"name", gqlclient::Json(name)}}, data);
  if (!sent) {
    // Only a match of the whole text is replaced by the shared error object, which callers can
    // then recognise with same_as.
    if (sent.error().text() == ErrOrganizationNameInvalidCharacter.text()) {
      return base::Fail(ErrOrganizationNameInvalidCharacter);
    }
    return base::Fail(sent.error());
  }
  gqlclient::Json created = data.is_object() && data.contains("organizationCreate")
                                ? data["organizationCreate"]
                                : nullptr;
  Organization org = DecodeOrganization(created);
  // Any other type name becomes the error text; without a payload that name, and so the text, is
  // empty.
  if (org.Typename != "Organization") return base::Fail(org.Typename);
  return org;
}

}  // namespace quorvel::gql::organization
