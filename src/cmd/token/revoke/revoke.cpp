/*
 * Revokes a personal access token by its id and prints the name the service gives back. The
 * command's run hands the parsed id to runOn, which makes a service for that run and calls the
 * Revoke overload for its type; both overloads lead to RevokeOn. Failures are printed there, and
 * runOn then marks them as printed.
 */
#include "cmd/token/revoke/revoke.h"

#include "cmd/errorhandling/errorhandling.h"
#include "internal/output/output.h"

namespace quorvel::cmd::token::revoke {

namespace service = ::quorvel::token;

const base::Error ErrMissingTokenID = base::Error::New("missing token id argument");

template <class Revoker>
base::Expected<void> RevokeOn(Revoker& revoker, std::string_view token_id) {
  // An empty id, which is also the flag's default, stops here before the service is asked.
  if (token_id.empty()) {
    output::PrintError("Missing token id argument.", "");
    return base::Fail(ErrMissingTokenID);
  }
  auto revoked = revoker.Revoke(token_id);
  if (!revoked) {
    // No error is singled out: even a refused access is shown as an unknown error with its text as
    // the details.
    output::PrintUnknownError(revoked.error());
    return base::Fail(revoked.error());
  }
  output::PrintlnOK("Revoked personal access token %q", revoked->Name);
  return {};
}

template <class Revoker>
base::Expected<void> runOn(const RevokerFactory<Revoker>& services, const RevokeOptions& options) {
  // The shared_ptr keeps the service alive until Revoke has returned.
  std::shared_ptr<Revoker> revoker = services();
  return errorhandling::ErrorAlreadyPrinted(Revoke(*revoker, options.id));
}

base::Expected<void> Revoke(::quorvel::token::Service& revoker, std::string_view id) {
  return RevokeOn(revoker, id);
}

base::Expected<void> Revoke(TokenRevoker& revoker, std::string_view id) {
  return RevokeOn(revoker, id);
}

base::Expected<void> run(const RevokerFactory<::quorvel::token::Service>& services,
                         const RevokeOptions& options) {
  return runOn(services, options);
}

base::Expected<void> run(const RevokerFactory<TokenRevoker>& services,
                         const RevokeOptions& options) {
  return runOn(services, options);
}

std::unique_ptr<cli::Command> NewCmd(RevokerFactory<service::Service> services,
                                     cli::OptionsRunFunc<RevokeOptions> run) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "revoke";
  cmd->short_help = "Revoke a personal access token.";
  RevokeOptions& o = cmd->Keep(RevokeOptions{});
  cmd->Flags().StringVar(&o.id, "id", 0, "", "The id of the personal access token.");
  // The lambda owns the factory and the replacement run but only refers to o, which the command
  // has to keep alive.
  cmd->run = [&o, services = std::move(services), run = std::move(run)](
                 cli::Command&, const cli::Args&) -> base::Expected<void> {
    return run ? run(o) : revoke::run(services, o);
  };
  return cmd;
}

}  // namespace quorvel::cmd::token::revoke
