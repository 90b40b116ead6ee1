#include "cmd/token/create/create.h"

#include <cstdio>

#include "cmd/errorhandling/errorhandling.h"
#include "internal/gql/gql.h"
#include "internal/output/output.h"

namespace quorvel::cmd::token::create {

namespace service = ::quorvel::token;

const base::Error ErrMissingTokenName = base::Error::New("missing token name argument");

namespace {

class ServiceCreator : public TokenCreator {
 public:
  explicit ServiceCreator(service::Service s) : service_(std::move(s)) {}
  base::Expected<service::CreateTokenOutput> Create(
      const service::CreateTokenInput& input) override {
    return service_.Create(input);
  }

 private:
  service::Service service_;
};

}  // namespace

base::Expected<void> Create(TokenCreator& creator, std::string_view name, std::string_view desc) {
  if (name.empty()) {
    output::PrintError("Missing token name argument.", "");
    return base::Fail(ErrMissingTokenName);
  }
  auto created = creator.Create({std::string(name), std::string(desc)});
  if (!created) {
    const base::Error& err = created.error();
    if (base::Is(err, service::ErrAccessDenied)) {
      output::PrintError("Access denied",
                         "Your login may have expired. Try to log out and log back in again.");
    } else if (base::Is(err, service::ErrPersonalAccessTokenAlreadyExists) ||
               base::Is(err, service::ErrPersonalAccessTokenNameInvalid)) {
      output::PrintError("Error: %s", "", err);
    } else {
      output::PrintUnknownError(err);
    }
    return base::Fail(err);
  }
  output::PrintlnOK("Created personal access token %q: %s", created->Name, created->Token);
  std::fputs("Make sure to copy your access token now. You won't be able to see it again!\n",
             stderr);
  std::fflush(stderr);
  return {};
}

CreateOptions& CmdOptions() {
  static CreateOptions o;
  return o;
}

cli::Command& Cmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  cmd.use = "create";
  cmd.short_help = "Create a personal access token.";
  CreateOptions& o = CmdOptions();
  cmd.Flags().StringVar(
      &o.name, "name", 'n', "",
      "The name of the personal access token. Must be unique, and no longer than 40 characters.");
  cmd.Flags().StringVar(&o.desc, "description", 'd', "",
                        "The description of the personal access token.");
  cmd.run = [](cli::Command&, const cli::Args&) -> base::Expected<void> {
    ServiceCreator creator(service::NewService(gql::NewClient()));
    const CreateOptions& o = CmdOptions();
    return errorhandling::ErrorAlreadyPrinted(Create(creator, o.name, o.desc));
  };
  return cmd;
}

}  // namespace quorvel::cmd::token::create
