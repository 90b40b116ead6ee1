#include "cmd/args/args.h"

namespace quorvel::cmd::args {

base::Expected<void> SubCommandRequired(cli::Command&, const cli::Args& args) {
  if (args.empty()) return base::Fail(cli::ErrHelp);
  return {};
}

}  // namespace quorvel::cmd::args
