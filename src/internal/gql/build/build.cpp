/*
 * Sends a zip file and its secrets as one buildPush mutation and returns the build's ID. Push
 * turns the secret map into a list, packs it with the upload and the tool's ID into an Operation,
 * runs that and reads buildId from the reply.
 */
#include "internal/gql/build/build.h"

#include "gqlclient/gqlclient.h"
#include "internal/gql/secret/secret.h"

namespace quorvel::gql::build {
namespace {

using gqlclient::Json;

constexpr char kBuildPush[] =
    R"(mutation BuildPush($file: Upload!, $appID: ID!, $input: BuildPushInput!) {
  buildPush(file: $file, id: $appID, input: $input) {
    buildId
  }
})";

struct Operation {
  std::string_view query;
  gqlclient::Variables variables;
};

// The push's input: the secrets, always a list.
Json buildPushInput(const std::vector<secret::AppSecret>& secrets) {
  // With no secrets this is an empty list, not null or a missing key.
  return {{"secrets", secret::ToJSON(secrets)}};
}

Operation createBuildOperation(int zip_fd, std::string_view zip_name, std::string_view tool_id,
                               const std::vector<secret::AppSecret>& secrets) {
  // The descriptor is only lent for the request, so it must stay open until Push returns.
  gqlclient::Upload file{std::string(zip_name), "application/zip", "", "file", zip_fd};
  return {
      kBuildPush,
      {{"file", std::move(file)}, {"appID", Json(tool_id)}, {"input", buildPushInput(secrets)}}};
}

}  // namespace

base::Expected<std::string> Push(int zip_fd, std::string_view zip_name, std::string_view tool_id,
                                 const gqlclient::QueryClient& client,
                                 const std::map<std::string, std::string>& secrets) {
  Operation op =
      createBuildOperation(zip_fd, zip_name, tool_id, secret::AppSecretsFromMap(secrets));
  Json data;
  BASE_TRY(client.Run(op.query, op.variables, data));
  // Steps through two levels, buildPush and then buildId. A buildPush object without buildId gives
  // an empty string rather than an error.
  return gqlclient::TextMemberFold(gqlclient::MemberFold(data, "buildPush"), "buildId");
}

}  // namespace quorvel::gql::build
