#include "cmd/organization/create/wizard/wizard.h"

#include <cstdio>

#include "prompt/prompt.h"

namespace quorvel::cmd::organization::create::wizard {

base::Expected<void> RunOrganizationCreateWizard(std::string* name) {
  // What was printed before stands above the question.
  std::fflush(stdout);
  // The characters are the platform's to judge.
  prompt::Question question{
      "Name",
      prompt::Input{"Allowed inputs: a-z, A-Z, 0-9, \"-\", \" \"\nName of the organization:",
                    "user's organization", nullptr},
      prompt::Required, nullptr};
  return prompt::Ask({question}, {{"Name", name}});
}

}  // namespace quorvel::cmd::organization::create::wizard
