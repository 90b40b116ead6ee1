/*
 * Builds the command that runs one app locally. The argument check splits MODULE:CLASS into the
 * options, the flags fill in the port and the interpreter, and run hands all of it to a
 * development session.
 */
#include "cmd/dev/dev.h"

#include <algorithm>

#include "base/format.h"
#include "cmd/errorhandling/errorhandling.h"
#include "internal/appdev/devsession.h"

namespace quorvel::cmd::dev {

base::Expected<AppLocation> parseAppLocation(const std::string& location) {
  // "a:b:c" has two colons and "app.py" none, so both are refused. The check also guarantees that
  // the find below succeeds.
  if (std::count(location.begin(), location.end(), ':') != 1) {
    return base::Fail(
        base::Format("invalid app location '%s', there must be exactly 1 ':'", location));
  }
  size_t colon = location.find(':');
  return AppLocation{location.substr(0, colon), location.substr(colon + 1)};
}

base::Expected<void> run(const DevOptions& o) {
  // Blocks until the session ends. Its status number is not passed on; any value but 0 becomes the
  // same error.
  int status = appdev::CreateAndRunDevSession(o.pythonInterpreter, o.appLocation.module_path,
                                              o.appLocation.class_name, o.port);
  if (status != 0) return base::Fail(errorhandling::ErrAlreadyPrinted);
  return {};
}

std::unique_ptr<cli::Command> NewDevCmd(cli::OptionsRunFunc<DevOptions> run) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "dev MODULE:CLASS";
  cmd->short_help = "Develop and run Quorvel App Engine apps locally";
  DevOptions& o = cmd->Keep(DevOptions{});
  cmd->args = [&o](cli::Command&, const cli::Args& args) -> base::Expected<void> {
    if (args.empty()) return base::Fail("an app module and class must be specified");
    if (args.size() > 1) return base::Fail("too many arguments. only one app can be specified");
    // Stored for the run callback, so this check has to come before it.
    BASE_ASSIGN_OR_RETURN(o.appLocation, parseAppLocation(args[0]));
    return {};
  };
  cmd->run = [&o, run = std::move(run)](cli::Command&, const cli::Args&) -> base::Expected<void> {
    return run ? run(o) : dev::run(o);
  };
  // DevOptions has no defaults of its own; they come from these two flags.
  cmd->Flags().StringVar(&o.port, "port", '\0', "7001", "The GraphQL Port");
  cmd->Flags().StringVar(
      &o.pythonInterpreter, "python", '\0', "python",
      "Path to the python interpreter, eg. \"python\", or \"./venv/bin/python\"");
  return cmd;
}

}  // namespace quorvel::cmd::dev
