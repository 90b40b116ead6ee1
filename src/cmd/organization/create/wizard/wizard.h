// The name question of organization create.
#pragma once

#include <string>

#include "base/error.h"

namespace quorvel::cmd::organization::create::wizard {

// Asks for the organisation's name on the terminal; the prompt's failure
// (the interrupt included) is returned as it is.
base::Expected<void> RunOrganizationCreateWizard(std::string* name);

}  // namespace quorvel::cmd::organization::create::wizard
