#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "cli/command.h"

namespace quorvel::cmd::dev {

struct AppLocation {
  std::string module_path;
  std::string class_name;
};

// What the flags and the argument check of DevCmd write for its run.
struct DevOptions {
  std::string port;
  std::string pythonInterpreter;
  AppLocation appLocation;
};

// The "dev MODULE:CLASS" command.
cli::Command& DevCmd();
DevOptions& DevCmdOptions();

// Splits "MODULE:CLASS" at its one ":"; either part may be empty.
base::Expected<AppLocation> parseAppLocation(const std::string& location);

}  // namespace quorvel::cmd::dev
