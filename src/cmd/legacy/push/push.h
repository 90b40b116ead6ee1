// "legacy push": zips the project, uploads it to the older tool API, follows
// the build, stops the tool's running jobs, follows the deployment and
// prints the tool's shareable address.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"
#include "cmd/legacy/push/events.h"
#include "gqlclient/client.h"
#include "internal/manifest/manifest.h"

namespace quorvel::cmd::legacy::push {

extern const base::Error ErrAppPathNotSubPathOfProjectPath;
extern const base::Error ErrValidateAppAndProjectDirectories;

// The temporary archive, in the project folder while a push runs.
inline constexpr char kZipName[] = ".zipped_project.zip";

// What the flag and the arguments of the command write for its run.
struct PushOptions {
  bool verbose = false;
  cli::Args args;
};

// The services of a push: the shared client, and a new subscription client
// for each of its two streams (getClient for the command).
struct Services {
  std::function<const gqlclient::QueryClient&()> client;
  SubscriptionFactory subscriptions;
};

// The "legacy push" command on `services`; `run`, when given, takes the
// place of the command's own run, push, whose failure becomes
// ErrAlreadyPrinted.
std::unique_ptr<cli::Command> NewPushCmd(Services services,
                                         cli::OptionsRunFunc<PushOptions> run = nullptr);

// Runs the push with the command's arguments; every failure is printed.
base::Expected<void> push(const Services& services, const PushOptions& options);

struct Arguments {
  std::string AppDir;
  std::string ProjectDir;
  std::string AppPath;  // the app folder relative to the project folder
};

// Two arguments: project and app folder, the app inside the project; one:
// both; none or more: the current folder.
base::Expected<Arguments> parseArguments(const cli::Args& args);

struct Subpath {
  bool inside = false;
  std::string relative;
};

// Whether app lies in project (the project itself included), and the
// relative path; failures are printed.
base::Expected<Subpath> CheckAndReturnSubpath(std::string_view project, std::string_view app);

// The .env file of the app folder as secrets; none when it cannot be read.
std::map<std::string, std::string> loadSecretsFromEnv(const std::string& app_dir);

// Stops the tool's running jobs in list order; the first failure ends it.
base::Expected<void> stopJobs(const gqlclient::QueryClient& client, std::string_view tool_id);

}  // namespace quorvel::cmd::legacy::push
