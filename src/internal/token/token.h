// Creating and revoking personal access tokens on the platform.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "gqlclient/client.h"

namespace quorvel::token {

extern const base::Error ErrAccessDenied;  // not the app service's value
extern const base::Error ErrPersonalAccessTokenNameInvalid;
extern const base::Error ErrPersonalAccessTokenAlreadyExists;

struct CreateTokenInput {
  std::string Name;
  std::string Description;
};

struct CreateTokenOutput {
  std::string Name;
  std::string Description;
  std::string Token;
};

struct RevokeTokenOutput {
  std::string Name;
  std::string Description;
};

class Service {
 public:
  explicit Service(gqlclient::Client client) : client_(std::move(client)) {}
  base::Expected<CreateTokenOutput> Create(const CreateTokenInput& input) const;
  base::Expected<RevokeTokenOutput> Revoke(std::string_view id) const;

 private:
  gqlclient::Client client_;
};

Service NewService(gqlclient::Client client);

// ErrAccessDenied when the text contains "access denied", else the error itself.
base::Error ConvertErrors(const base::Error& err);

}  // namespace quorvel::token
