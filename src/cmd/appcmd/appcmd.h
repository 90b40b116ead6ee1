// What the app commands (deploy, download, delete, logs) share: their record
// and options, the app they name, the notice for a legacy app folder, and the
// factory of a run's app service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"
#include "internal/app/app.h"
#include "internal/appident/appident.h"
#include "internal/manifest/manifest.h"
#include "internal/output/output.h"

namespace quorvel::cmd::appcmd {

// The app folder and the two options that name an app.
struct AppOptions {
  std::string app_dir;
  std::string org_slug;
  std::string app_slug;
};

struct CommandTexts {
  std::string use;
  std::string short_help;
  std::string long_help;
  std::string example;
  std::string org_help;  // of --organization
  std::string app_help;  // of --app
};

// Fills an app command's record in the group "app-cmds": its texts, the
// optional app-folder argument and the --organization/-o and --app/-a options,
// registered first.
void Define(cli::Command& cmd, const CommandTexts& texts, AppOptions& options);

struct ResolveOptions {
  // The manifest the slugs may come from; null: the app folder's is loaded
  // when an option is missing.
  const manifest::Manifest* manifest = nullptr;
  // A progress line finished with Error before the failure is printed.
  output::Task* task = nullptr;
  // An app folder without a loadable manifest is reported as a missing app
  // slug instead of a folder that is not an app.
  bool uninitialized_as_missing_slug = false;
};

// The app identifier of the options, else of the manifest; a failure is
// printed (PrintGetAppIdentiferError for the app folder) and returned.
base::Expected<appident::AppIdentifier> ResolveApp(std::string_view app_dir,
                                                   std::string_view org_slug,
                                                   std::string_view app_slug,
                                                   const ResolveOptions& options = {});

using NoticeFunc = void (*)(std::string_view old_cmd, std::string_view new_cmd);

// When the app folder holds a legacy app-ID file: the notice for the old and
// new command, then an empty line on standard error.
void NoticeIfLegacyApp(std::string_view app_dir, NoticeFunc notice, std::string_view old_cmd,
                       std::string_view new_cmd);

// Makes the service of one run: app::Service for the command, a fake of the
// command's own AppService for a test.
template <class Service>
using Factory = std::function<std::shared_ptr<Service>()>;

// The app service of each run of a real command.
Factory<app::Service> AppServiceFactory(bool with_subscriptions);

}  // namespace quorvel::cmd::appcmd
