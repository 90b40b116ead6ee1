/*
 * Sends the create and revoke mutations through the GraphQL client and turns the replies into
 * plain structs or errors. A failed call goes through ConvertErrors, while a refused creation
 * arrives as a successful reply and is told apart by its __typename. The sentinel errors stay
 * recognisable to callers even when detail is added to their text.
 */
#include "internal/token/token.h"

#include "base/format.h"
#include "gqlclient/gqlclient.h"

namespace quorvel::token {
namespace {

using Json = gqlclient::Json;
using gqlclient::Member;
constexpr auto Text = gqlclient::TextMember;

constexpr char kCreateMutation[] =
    "mutation ($desc: String!, $name: String!) {personalAccessTokenCreate(input: {name: $name, "
    "description: $desc}) {__typename ... on PersonalAccessTokenCreated {entry {name description} "
    "token} ... on PersonalAccessTokenInvalidName {name reason} ... on "
    "PersonalAccessTokenAlreadyExists {name}}}";

constexpr char kRevokeMutation[] =
    "mutation ($id: ID!) {personalAccessTokenRevoke(id: $id) {name description}}";

// Wrapping keeps the sentinel findable with base::Is while the text gains the server's detail, as
// in "personal access token name invalid: too long".
base::Error Detailed(const base::Error& value, const std::string& detail) {
  return base::Error::Wrap(base::Format("%s: %s", value.text(), detail), value);
}

}  // namespace

const base::Error ErrAccessDenied = base::Error::New("access denied");
const base::Error ErrPersonalAccessTokenNameInvalid =
    base::Error::New("personal access token name invalid");
const base::Error ErrPersonalAccessTokenAlreadyExists =
    base::Error::New("personal access token already exists");

Service NewService(gqlclient::Client client) { return Service(std::move(client)); }

base::Error ConvertErrors(const base::Error& err) {
  // The shared value itself is returned, not a wrapped one, so the original text is dropped and
  // callers can compare by identity.
  if (gqlclient::IsAccessDenied(err)) return ErrAccessDenied;
  return err;
}

base::Expected<CreateTokenOutput> Service::Create(const CreateTokenInput& input) const {
  Json data;
  auto sent =
      client_.Exec(kCreateMutation, data, {{"name", input.Name}, {"desc", input.Description}});
  if (!sent) return base::Fail(ConvertErrors(sent.error()));
  const Json& reply = Member(data, "personalAccessTokenCreate");
  // A null reply reads as an empty type, matches no branch below and ends in the last error.
  std::string type = Text(reply, "__typename");
  if (type == "PersonalAccessTokenCreated") {
    const Json& entry = Member(reply, "entry");
    std::string token = Text(reply, "token");
    // Printing an empty token as created would hide that there is none to copy.
    if (token.empty()) return base::Fail("unexpected response from server: no token");
    return CreateTokenOutput{Text(entry, "name"), Text(entry, "description"), std::move(token)};
  }
  if (type == "PersonalAccessTokenInvalidName") {
    return base::Fail(Detailed(ErrPersonalAccessTokenNameInvalid, Text(reply, "reason")));
  }
  if (type == "PersonalAccessTokenAlreadyExists") {
    return base::Fail(Detailed(ErrPersonalAccessTokenAlreadyExists, Text(reply, "name")));
  }
  return base::Fail("unexpected response from server");
}

base::Expected<RevokeTokenOutput> Service::Revoke(std::string_view id) const {
  Json data;
  auto sent = client_.Exec(kRevokeMutation, data, {{"id", id}});
  if (!sent) return base::Fail(ConvertErrors(sent.error()));
  // The mutation asks for no __typename, so a null reply is still a success, with empty texts.
  const Json& reply = Member(data, "personalAccessTokenRevoke");
  return RevokeTokenOutput{Text(reply, "name"), Text(reply, "description")};
}

}  // namespace quorvel::token
