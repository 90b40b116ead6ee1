#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "cli/command.h"

namespace quorvel::cmd::dev {

// The "dev MODULE:CLASS" command.
cli::Command& DevCmd();

struct AppLocation {
  std::string module_path;
  std::string class_name;
};

// Splits "MODULE:CLASS" at its one ":"; either part may be empty.
base::Expected<AppLocation> parseAppLocation(const std::string& location);

}  // namespace quorvel::cmd::dev
