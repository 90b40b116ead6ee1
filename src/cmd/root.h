#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"

namespace quorvel::cmd {

extern const base::Error ErrNotAuthorized;

// Every command under cmd/ is built in one shape:
//   XOptions                what the command's flags and argument check write,
//                           its positional arguments included (none for a
//                           command without flags or arguments);
//   NewXCmd(factories, run) a new command record (X: the record's name) that
//                           keeps an XOptions and binds its flags to it; each
//                           factory gives a service of one run through a
//                           narrow interface, the command's own (AppService,
//                           TokenCreator) or the service's (auth::
//                           Authenticator, gqlclient::Subscriber); none for a
//                           command without services; `run`, which a test
//                           gives, takes the place of the command's own run
//                           (commands with options only);
//   run(factory, options)   the command's run over its options, under the
//                           name of what it does where it has one (push, log).
// A run on the app or token service is written once, as a template over the
// service type in the command's .cpp, and offered in two overloads: on the
// real service, which the command uses as it is, and on the narrow
// interface, which a test's fake implements; no adapter forwards one to the
// other.

// A new root command with every top-level command attached.
std::unique_ptr<cli::Command> NewRootCmd();
// The root command of the process, built on first use.
cli::Command& RootCmd();

// Runs the command line; prints every error a command did not print itself
// and ends the process with status 1 on any error.
void Execute(int argc, char** argv);

// Runs the command line and returns the exit status, for tests.
int Run(const cli::Args& args);

bool commandRequiresAuthentication(std::string_view command_path);

}  // namespace quorvel::cmd
