/*
 * Checks a command's positional arguments, giving an empty result when their number fits and an
 * error otherwise.
 */
#include "cmd/args/args.h"

#include <cstdio>

#include "internal/output/output.h"

namespace quorvel::cmd::args {

const base::Error ErrOptionalAppDirArgCount =
    base::Error::New("there must be at most 1 argument for optional app directory");

base::Expected<void> SubCommandRequired(cli::Command&, const cli::Args& args) {
  if (args.empty()) return base::Fail(cli::ErrHelp);
  return {};
}

cli::RunFunc OptionalAppDir(std::string& target) {
  // Holds target by reference, so the string must outlive the returned function.
  return [&target](cli::Command& command, const cli::Args& args) -> base::Expected<void> {
    if (args.size() > 1) {
      std::string help = command.HelpString();
      std::fwrite(help.data(), 1, help.size(), command.Out());
      // Help and error may use different streams, so the help is flushed to come out first.
      std::fflush(command.Out());
      output::PrintError(
          "accepts only an optional [app directory] as a positional argument, you provided %d "
          "arguments.",
          "", args.size());
      return base::Fail(ErrOptionalAppDirArgCount);
    }
    if (args.size() == 1) target = args[0];
    return {};
  };
}

}  // namespace quorvel::cmd::args
