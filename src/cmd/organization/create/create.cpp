/*
 * Asks for an organisation's name, has the platform create it and prints the result. The command's
 * run fetches the two services from their factories and passes them to run, which wraps
 * organizationCreate and reports its failure. The login check comes before the question, so nobody
 * types a name in vain.
 */
#include "cmd/organization/create/create.h"

#include <cstdio>
#include <string>

#include "cmd/errorhandling/errorhandling.h"
#include "cmd/organization/create/wizard/wizard.h"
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
    // A failed prompt leaves the function here, and that includes the interrupt; it is the user's
    // way out of the loop.
    BASE_TRY(wizard::RunOrganizationCreateWizard(&name));
    auto created = gql::organization::Create(name, client);
    if (created) {
      output::PrintlnOK("The organization has been created:");
      output::PrintText(created->String() + "\n");
      return {};
    }
    // This one error leads to another round; the others go back to run, since a new name would not
    // cure them.
    if (!created.error().same_as(gql::organization::ErrOrganizationNameInvalidCharacter)) {
      return base::Fail(created.error());
    }
    output::Print(
        "The input name contains invalid characters. Please choose another name or press ctrl + c "
        "to quit.\n");
  }
}

base::Expected<void> run(auth::Authenticator& authenticator, const gqlclient::QueryClient& client) {
  auto created = organizationCreate(authenticator, client);
  if (!created) {
    output::PrintErrorDetails("Error creating organization", created.error());
    return base::Fail(errorhandling::ErrAlreadyPrinted);
  }
  return {};
}

std::unique_ptr<cli::Command> NewOrganizationCreateCmd(
    std::function<auth::Authenticator&()> authenticator,
    std::function<const gqlclient::QueryClient&()> client) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "create";
  cmd->short_help = "Creates an organization (login required)";
  cmd->long_help =
      "The organization feature is a structured space to keep the apps that you work on with team "
      "members. Organizations help to arrange your apps, manage who has access to them, and "
      "simplify the workflow with your team.";
  // The factories are stored and called when the command runs, so building the command tree
  // creates no service.
  cmd->run = [authenticator = std::move(authenticator), client = std::move(client)](
                 cli::Command&, const cli::Args&) -> base::Expected<void> {
    return run(authenticator(), client());
  };
  return cmd;
}

}  // namespace quorvel::cmd::organization::create
