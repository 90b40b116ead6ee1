#include "cmd/dev/dev.h"

#include <algorithm>

#include "base/format.h"
#include "cmd/errorhandling/errorhandling.h"
#include "internal/appdev/devsession.h"

namespace quorvel::cmd::dev {

namespace {

base::Expected<void> CheckArgs(cli::Command&, const cli::Args& args) {
  if (args.empty()) return base::Fail("an app module and class must be specified");
  if (args.size() > 1) return base::Fail("too many arguments. only one app can be specified");
  BASE_ASSIGN_OR_RETURN(DevCmdOptions().appLocation, parseAppLocation(args[0]));
  return {};
}

base::Expected<void> Run(cli::Command&, const cli::Args&) {
  const DevOptions& o = DevCmdOptions();
  int status = appdev::CreateAndRunDevSession(o.pythonInterpreter, o.appLocation.module_path,
                                              o.appLocation.class_name, o.port);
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

DevOptions& DevCmdOptions() {
  static DevOptions o;
  return o;
}

cli::Command& DevCmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  cmd.use = "dev MODULE:CLASS";
  cmd.short_help = "Develop and run Quorvel App Engine apps locally";
  cmd.args = CheckArgs;
  cmd.run = Run;
  DevOptions& o = DevCmdOptions();
  cmd.Flags().StringVar(&o.port, "port", '\0', "7001", "The GraphQL Port");
  cmd.Flags().StringVar(&o.pythonInterpreter, "python", '\0', "python",
                        "Path to the python interpreter, eg. \"python\", or \"./venv/bin/python\"");
  return cmd;
}

}  // namespace quorvel::cmd::dev
