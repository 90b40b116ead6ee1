// quorvel delete: removes an app from its organization.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/command.h"
#include "cmd/appcmd/appcmd.h"
#include "internal/app/app.h"

namespace quorvel::cmd::deletecmd {

cli::Command& DeleteCmd();
// What the flags and the argument check of DeleteCmd write for its run.
appcmd::AppOptions& DeleteCmdOptions();

// The platform operation the delete needs; app::Service meets it.
class AppService {
 public:
  virtual ~AppService() = default;
  virtual base::Expected<void> Delete(const app::DeleteAppInput& input) = 0;
};

// Resolves the app and deletes it; prints every outcome itself.
base::Expected<void> Delete(AppService& service, const std::string& app_dir,
                            const std::string& org_slug, const std::string& app_slug);

}  // namespace quorvel::cmd::deletecmd
