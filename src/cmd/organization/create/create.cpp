#include "cmd/organization/create/create.h"

#include <cstdio>
#include <string>

#include "cmd/errorhandling/errorhandling.h"
#include "cmd/organization/create/wizard/wizard.h"
#include "internal/gql/gql.h"
#include "internal/gql/organization/organization.h"
#include "internal/output/output.h"

namespace quorvel::cmd::organization::create {

base::Expected<void> organizationCreate(auth::Authenticator& authenticator,
                                        const gqlclient::QueryClient& client) {
  if (!authenticator.GetLoggedInUserFromKeyring()) {
    output::PrintErrorLogin();
    return {};
  }
  std::string name;
  for (;;) {
    BASE_TRY(wizard::RunOrganizationCreateWizard(&name));
    auto created = gql::organization::Create(name, client);
    if (created) {
      output::PrintlnOK("The organization has been created:");
      output::PrintText(created->String() + "\n");
      return {};
    }
    if (!created.error().same_as(gql::organization::ErrOrganizationNameInvalidCharacter)) {
      return base::Fail(created.error());
    }
    output::Print(
        "The input name contains invalid characters. Please choose another name or press ctrl + c "
        "to quit.\n");
  }
}

cli::Command& OrganizationCreateCmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  cmd.use = "create";
  cmd.short_help = "Creates an organization (login required)";
  cmd.long_help =
      "The organization feature is a structured space to keep the apps that you work on with team "
      "members. Organizations help to arrange your apps, manage who has access to them, and "
      "simplify the workflow with your team.";
  cmd.run = [](cli::Command&, const cli::Args&) -> base::Expected<void> {
    gqlclient::QueryClient& client = gql::GetClient();
    auto created = organizationCreate(auth::QuorvelTenantAuthenticator(), client);
    if (!created) {
      output::PrintErrorDetails("Error creating organization", created.error());
      return base::Fail(errorhandling::ErrAlreadyPrinted);
    }
    return {};
  };
  return cmd;
}

}  // namespace quorvel::cmd::organization::create
