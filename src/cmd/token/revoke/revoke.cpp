#include "cmd/token/revoke/revoke.h"

#include "cmd/errorhandling/errorhandling.h"
#include "internal/gql/gql.h"
#include "internal/output/output.h"

namespace quorvel::cmd::token::revoke {

namespace service = ::quorvel::token;

const base::Error ErrMissingTokenID = base::Error::New("missing token id argument");

namespace {

class ServiceRevoker : public TokenRevoker {
 public:
  explicit ServiceRevoker(service::Service s) : service_(std::move(s)) {}
  base::Expected<service::RevokeTokenOutput> Revoke(std::string_view token_id) override {
    return service_.Revoke(token_id);
  }

 private:
  service::Service service_;
};

}  // namespace

base::Expected<void> Revoke(TokenRevoker& revoker, std::string_view token_id) {
  if (token_id.empty()) {
    output::PrintError("Missing token id argument.", "");
    return base::Fail(ErrMissingTokenID);
  }
  auto revoked = revoker.Revoke(token_id);
  if (!revoked) {
    output::PrintUnknownError(revoked.error());
    return base::Fail(revoked.error());
  }
  output::PrintlnOK("Revoked personal access token %q", revoked->Name);
  return {};
}

RevokeOptions& CmdOptions() {
  static RevokeOptions o;
  return o;
}

cli::Command& Cmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  cmd.use = "revoke";
  cmd.short_help = "Revoke a personal access token.";
  cmd.Flags().StringVar(&CmdOptions().id, "id", 0, "", "The id of the personal access token.");
  cmd.run = [](cli::Command&, const cli::Args&) -> base::Expected<void> {
    ServiceRevoker revoker(service::NewService(gql::NewClient()));
    return errorhandling::ErrorAlreadyPrinted(Revoke(revoker, CmdOptions().id));
  };
  return cmd;
}

}  // namespace quorvel::cmd::token::revoke
