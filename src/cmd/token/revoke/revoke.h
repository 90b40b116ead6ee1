// quorvel token revoke: revokes a personal access token by its ID.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"
#include "internal/token/token.h"

namespace quorvel::cmd::token::revoke {

extern const base::Error ErrMissingTokenID;  // "missing token id argument"

class TokenRevoker {
 public:
  virtual ~TokenRevoker() = default;
  virtual base::Expected<::quorvel::token::RevokeTokenOutput> Revoke(std::string_view id) = 0;
};

// What the flag of Cmd writes for its run.
struct RevokeOptions {
  std::string id;
};

cli::Command& Cmd();
RevokeOptions& CmdOptions();

// Failures are printed and returned.
base::Expected<void> Revoke(TokenRevoker& revoker, std::string_view id);

}  // namespace quorvel::cmd::token::revoke
