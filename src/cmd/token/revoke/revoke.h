// quorvel token revoke: revokes a personal access token by its ID.
#pragma once

#include <functional>
#include <memory>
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

// What the flag of the command writes for its run.
struct RevokeOptions {
  std::string id;
};

// Makes the token service of one run: ::quorvel::token::Service for the
// command, a fake of TokenRevoker for a test.
template <class Revoker>
using RevokerFactory = std::function<std::shared_ptr<Revoker>()>;

// The "token revoke" command over token services of `services`; `run`, when
// given, takes the place of the command's own run.
std::unique_ptr<cli::Command> NewCmd(RevokerFactory<::quorvel::token::Service> services,
                                     cli::OptionsRunFunc<RevokeOptions> run = nullptr);

// The command's run: Revoke on a service of `services`; any error becomes
// ErrAlreadyPrinted. The command runs on the token service itself, a
// test on a fake of TokenRevoker.
base::Expected<void> run(const RevokerFactory<::quorvel::token::Service>& services,
                         const RevokeOptions& options);
base::Expected<void> run(const RevokerFactory<TokenRevoker>& services,
                         const RevokeOptions& options);

// Failures are printed and returned.
base::Expected<void> Revoke(::quorvel::token::Service& revoker, std::string_view id);
base::Expected<void> Revoke(TokenRevoker& revoker, std::string_view id);

}  // namespace quorvel::cmd::token::revoke
