// quorvel delete: removes an app from its organization.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/command.h"
#include "internal/app/app.h"

namespace quorvel::cmd::deletecmd {

cli::Command& DeleteCmd();

// Resolves the app and deletes it; prints every outcome itself.
base::Expected<void> Delete(app::Service& service, const std::string& app_dir,
                            const std::string& org_slug, const std::string& app_slug);

}  // namespace quorvel::cmd::deletecmd
