// quorvel token create: a personal access token, shown once.
#pragma once

#include <functional>
#include <memory>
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

// What the flags of the command write for its run.
struct CreateOptions {
  std::string name;
  std::string desc;
};

// Makes the token service of one run: ::quorvel::token::Service for the
// command, a fake of TokenCreator for a test.
template <class Creator>
using CreatorFactory = std::function<std::shared_ptr<Creator>()>;

// The "token create" command over token services of `services`; `run`, when
// given, takes the place of the command's own run.
std::unique_ptr<cli::Command> NewCmd(CreatorFactory<::quorvel::token::Service> services,
                                     cli::OptionsRunFunc<CreateOptions> run = nullptr);

// The command's run: Create on a service of `services`; any error becomes
// ErrAlreadyPrinted. The command runs on the token service itself, a
// test on a fake of TokenCreator.
base::Expected<void> run(const CreatorFactory<::quorvel::token::Service>& services,
                         const CreateOptions& options);
base::Expected<void> run(const CreatorFactory<TokenCreator>& services,
                         const CreateOptions& options);

// Creates the token and prints it on standard output (and the warning to
// copy it on standard error); failures are printed and returned.
base::Expected<void> Create(::quorvel::token::Service& creator, std::string_view name,
                            std::string_view desc);
base::Expected<void> Create(TokenCreator& creator, std::string_view name, std::string_view desc);

}  // namespace quorvel::cmd::token::create
