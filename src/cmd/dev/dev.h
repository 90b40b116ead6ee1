#pragma once

#include <memory>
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

// The "dev MODULE:CLASS" command; `run`, when given, takes the place of the
// command's own run.
std::unique_ptr<cli::Command> NewDevCmd(cli::OptionsRunFunc<DevOptions> run = nullptr);

// The command's run: the development session of the options, until it ends;
// a session that ends with a status other than 0 gives ErrAlreadyPrinted.
base::Expected<void> run(const DevOptions& options);

// Splits "MODULE:CLASS" at its one ":"; either part may be empty.
base::Expected<AppLocation> parseAppLocation(const std::string& location);

}  // namespace quorvel::cmd::dev
