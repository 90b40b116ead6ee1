// quorvel delete: removes an app from its organization.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "cli/command.h"
#include "cmd/appcmd/appcmd.h"
#include "internal/app/app.h"

namespace quorvel::cmd::deletecmd {

// What the flags and the argument check of the command write for its run.
struct DeleteOptions {
  appcmd::AppOptions app{.app_dir = "."};
};

// The platform operation the delete needs; app::Service meets it.
class AppService {
 public:
  virtual ~AppService() = default;
  virtual base::Expected<void> Delete(const app::DeleteAppInput& input) = 0;
};

// The "delete" command over app services of `services`; `run`, when given,
// takes the place of the command's own run.
std::unique_ptr<cli::Command> NewDeleteCmd(appcmd::Factory<app::Service> services,
                                           cli::OptionsRunFunc<DeleteOptions> run = nullptr);

// The command's run: the notice for a legacy app folder, then Delete on a
// service of `services`; any error becomes ErrAlreadyPrinted. The command
// runs on app::Service itself, a test on a fake of AppService.
base::Expected<void> run(const appcmd::Factory<app::Service>& services,
                         const DeleteOptions& options);
base::Expected<void> run(const appcmd::Factory<AppService>& services, const DeleteOptions& options);

// Resolves the app and deletes it; prints every outcome itself.
base::Expected<void> Delete(app::Service& service, const std::string& app_dir,
                            const std::string& org_slug, const std::string& app_slug);
base::Expected<void> Delete(AppService& service, const std::string& app_dir,
                            const std::string& org_slug, const std::string& app_slug);

}  // namespace quorvel::cmd::deletecmd
