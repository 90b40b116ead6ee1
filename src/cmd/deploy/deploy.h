// quorvel deploy: packs an app folder, uploads it as a new app version and
// follows its deployment to the end.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/command.h"
#include "cmd/output/output.h"
#include "internal/app/app.h"

namespace quorvel::cmd::deploy {

cli::Command& DeployCmd();

struct DeployInput {
  std::string AppDir;
  std::string ProjectDir;  // the folder to archive; empty: AppDir
  std::string OrgSlug;
  std::string AppSlug;
  std::string Version;
  std::string Message;
  bool Verbose = false;
};

// The whole deploy; prints every failure itself.
base::Expected<void> Deploy(app::Service& service, const DeployInput& input);

// Handles one deploy event for the progress line `task`: build output and
// statuses become sub-lines when verbose; a build error or a status other
// than PENDING and RUNNING ends the stream with an error.
base::Error deployEventHandler(output::Task& task, bool verbose, const app::DeployEvent& event);

}  // namespace quorvel::cmd::deploy
