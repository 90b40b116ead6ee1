// quorvel token create: a personal access token, shown once.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"
#include "internal/token/token.h"

namespace quorvel::cmd::token::create {

extern const base::Error ErrMissingTokenName;  // "missing token name argument"

class TokenCreator {
 public:
  virtual ~TokenCreator() = default;
  virtual base::Expected<::quorvel::token::CreateTokenOutput> Create(
      const ::quorvel::token::CreateTokenInput& input) = 0;
};

// What the flags of Cmd write for its run.
struct CreateOptions {
  std::string name;
  std::string desc;
};

cli::Command& Cmd();
CreateOptions& CmdOptions();

// Creates the token and prints it on standard output (and the warning to
// copy it on standard error); failures are printed and returned.
base::Expected<void> Create(TokenCreator& creator, std::string_view name, std::string_view desc);

}  // namespace quorvel::cmd::token::create
