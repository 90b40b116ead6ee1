// quorvel download: fetches the sources of the app version that an app's
// default deployment runs and unpacks them into a local folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "cli/command.h"
#include "cmd/appcmd/appcmd.h"
#include "http/fwd.h"
#include "internal/app/app.h"
#include "internal/archive/archive.h"

namespace quorvel::cmd::download {

// "download failed": the storage address answered with a status other than 200.
extern const base::Error ErrDownloadFailed;
// "interrupted": SIGINT, SIGTERM or SIGHUP stopped the download.
extern const base::Error ErrInterrupted;

// What the flags and the argument check of the command write for its run;
// the app folder stays empty without an argument: the target is then the
// --app value.
struct DownloadOptions {
  appcmd::AppOptions app;
};

// The platform operations the download needs; app::Service meets them.
class AppService {
 public:
  virtual ~AppService() = default;
  virtual base::Expected<app::AppVersionDownloadURLOutput> AppVersionDownloadURL(
      const app::AppVersionDownloadURLInput& input) = 0;
  virtual base::Expected<app::CurrentAppVersionOutput> CurrentAppVersion(
      const app::CurrentAppVersionInput& input) = 0;
};

// The "download" command over app services of `services`; `run`, when
// given, takes the place of the command's own run.
std::unique_ptr<cli::Command> NewCmd(appcmd::Factory<app::Service> services,
                                     cli::OptionsRunFunc<DownloadOptions> run = nullptr);

// The command's run: Download on a service of `services` with the default
// HTTP client and promptConfirmOverwrite; any error becomes
// ErrAlreadyPrinted. The command runs on app::Service itself, a test on a
// fake of AppService.
base::Expected<void> run(const appcmd::Factory<app::Service>& services,
                         const DownloadOptions& options);
base::Expected<void> run(const appcmd::Factory<AppService>& services,
                         const DownloadOptions& options);

// Answers whether the sources may be written into the existing folder.
using ConfirmFunc = std::function<bool(const std::string& folder)>;

// The whole download; prints every outcome itself. A declined question is
// no error. A signal during the transfer ends the process as that signal
// does, once the partial file is removed and what was left is said.
base::Expected<void> Download(http::Client& client, app::Service& service,
                              const ConfirmFunc& confirm, const std::string& app_dir,
                              const std::string& app_slug, const std::string& org_slug);
base::Expected<void> Download(http::Client& client, AppService& service, const ConfirmFunc& confirm,
                              const std::string& app_dir, const std::string& app_slug,
                              const std::string& org_slug);

// GETs the archive and unpacks it into the target folder as it arrives. A
// failure or a signal (ErrInterrupted, noted for base::RaiseCaughtInterrupt)
// leaves each file as it was or whole; `left`, when given, receives what the
// extraction left on disk.
base::Expected<void> downloadArchive(http::Client& client, const std::string& target,
                                     const std::string& download_url,
                                     archive::Extracted* left = nullptr);

// The line that tells what a failed download left, or empty when it wrote
// nothing and touched nothing.
std::string describeLeft(const archive::Extracted& left);

// False only when nothing exists at the path; the empty path is the current folder.
bool dirExists(const std::string& path);

// Asks whether to write into the existing folder; default no, and no when
// the question cannot be asked or is interrupted.
bool promptConfirmOverwrite(const std::string& path);

}  // namespace quorvel::cmd::download
