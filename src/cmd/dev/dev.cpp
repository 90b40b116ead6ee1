#include "cmd/dev/dev.h"

#include <algorithm>

#include "base/format.h"
#include "cmd/errorhandling/errorhandling.h"
#include "internal/appdev/devsession.h"

namespace quorvel::cmd::dev {

namespace {

std::string port;
std::string pythonInterpreter;
AppLocation appLocation;

base::Expected<void> CheckArgs(cli::Command&, const cli::Args& args) {
  if (args.empty()) return base::Fail("an app module and class must be specified");
  if (args.size() > 1) return base::Fail("too many arguments. only one app can be specified");
  BASE_ASSIGN_OR_RETURN(appLocation, parseAppLocation(args[0]));
  return {};
}

base::Expected<void> Run(cli::Command&, const cli::Args&) {
  int status = appdev::CreateAndRunDevSession(pythonInterpreter, appLocation.module_path,
                                              appLocation.class_name, port);
  if (status != 0) return base::Fail(errorhandling::ErrAlreadyPrinted);
  return {};
}

}  // namespace

base::Expected<AppLocation> parseAppLocation(const std::string& location) {
  if (std::count(location.begin(), location.end(), ':') != 1) {
    return base::Fail(
        base::Format("invalid app location '%s', there must be exactly 1 ':'", location));
  }
  size_t colon = location.find(':');
  return AppLocation{location.substr(0, colon), location.substr(colon + 1)};
}

cli::Command& DevCmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  cmd.use = "dev MODULE:CLASS";
  cmd.short_help = "Develop and run Quorvel App Engine apps locally";
  cmd.args = CheckArgs;
  cmd.run = Run;
  cmd.Flags().StringVar(&port, "port", '\0', "7001", "The GraphQL Port");
  cmd.Flags().StringVar(&pythonInterpreter, "python", '\0', "python",
                        "Path to the python interpreter, eg. \"python\", or \"./venv/bin/python\"");
  return cmd;
}

}  // namespace quorvel::cmd::dev
