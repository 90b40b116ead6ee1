// quorvel deploy: packs an app folder, uploads it as a new app version and
// follows its deployment to the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"
#include "cmd/appcmd/appcmd.h"
#include "internal/app/app.h"
#include "internal/output/output.h"

namespace quorvel::cmd::deploy {

// What the flags and the argument check of the command write for its run.
struct DeployOptions {
  appcmd::AppOptions app{.app_dir = "."};
  std::string project_dir;
  bool verbose = false;
};

struct DeployInput {
  std::string AppDir;
  std::string ProjectDir;  // the folder to archive; empty: AppDir
  std::string OrgSlug;
  std::string AppSlug;
  std::string Version;
  std::string Message;
  bool Verbose = false;
};

// The platform operations the deploy needs; app::Service meets them.
class AppService {
 public:
  virtual ~AppService() = default;
  virtual base::Expected<app::AppVersionUploadURLOutput> AppVersionUploadURL(
      const app::AppVersionUploadURLInput& input) = 0;
  virtual base::Expected<app::CreateAppOutput> Create(const app::CreateAppInput& input) = 0;
  virtual base::Expected<app::CreateAppVersionOutput> CreateVersion(
      const app::CreateAppVersionInput& input) = 0;
  virtual base::Expected<app::DeployAppOutput> DeployApp(const app::DeployAppInput& input) = 0;
  virtual base::Expected<void> DeployEvents(const app::DeployEventsInput& input) = 0;
  virtual base::Expected<app::ReadAppOutput> ReadApp(const app::ReadAppInput& input) = 0;
  // Sends `size` bytes of the open file `fd` from its current offset.
  virtual base::Expected<void> UploadAppSource(std::string_view upload_url, int fd,
                                               int64_t size) = 0;
};

// The "deploy" command over app services of `services`; `run`, when given,
// takes the place of the command's own run.
std::unique_ptr<cli::Command> NewDeployCmd(appcmd::Factory<app::Service> services,
                                           cli::OptionsRunFunc<DeployOptions> run = nullptr);

// The command's run: Deploy on a service of `services` with the input of the
// options; any error becomes ErrAlreadyPrinted. The command runs on
// app::Service itself, a test on a fake of AppService.
base::Expected<void> run(const appcmd::Factory<app::Service>& services,
                         const DeployOptions& options);
base::Expected<void> run(const appcmd::Factory<AppService>& services, const DeployOptions& options);

// The whole deploy; prints every failure itself.
base::Expected<void> Deploy(app::Service& service, const DeployInput& input);
base::Expected<void> Deploy(AppService& service, const DeployInput& input);

// Handles one deploy event for the progress line `task`: build output and
// statuses become sub-lines when verbose; a build error or a status other
// than PENDING and RUNNING ends the stream with an error.
base::Error deployEventHandler(output::Task& task, bool verbose, const app::DeployEvent& event);

}  // namespace quorvel::cmd::deploy
