/*
 * Fetches the source of an app's current version and unpacks it into a folder. DownloadOn resolves
 * the app, looks up the version and its download address, asks before touching an existing folder
 * and then calls downloadArchive. That function feeds the reply to a tar extractor chunk by chunk,
 * without storing the archive first. When it fails, describeLeft turns the extractor's account of
 * what remains on disk into a line for the user.
 */
#include "cmd/download/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/format.h"
#include "base/interrupt.h"
#include "cmd/appcmd/appcmd.h"
#include "cmd/errorhandling/errorhandling.h"
#include "fsutil/path.h"
#include "http/http.h"
#include "internal/archive/archive.h"
#include "internal/output/output.h"
#include "prompt/prompt.h"

namespace quorvel::cmd::download {

const base::Error ErrDownloadFailed = base::Error::New("download failed");
// DownloadOn looks for this error to tell a signal from other failures.
const base::Error ErrInterrupted = base::Error::New("interrupted");

namespace {

// ok is written only for a relative path, so the caller has to set it to true beforehand.
std::string absolutePath(const std::string& path, bool& ok) {
  if (path.starts_with("/")) return fsutil::CleanPath(path);
  char buf[PATH_MAX];
  ok = getcwd(buf, sizeof buf) != nullptr;
  return fsutil::JoinPath(buf, path);
}

// A yes/no question with the default answer no; no terminal to ask on, an
// interrupt or a failure is no.
bool askYesNo(const std::string& question) {
  bool yes = false;
  if (!prompt::AskOne(prompt::Confirm{question, false}, &yes)) return false;
  return yes;
}

}  // namespace

// Leans towards true, as a wrong "no" would skip the question before an overwrite. Only ENOENT
// counts as absent; a plain file, or a path that may not be looked at, counts as existing. An
// empty path stands for the current folder.
bool dirExists(const std::string& path) {
  if (path.empty()) return true;
  struct stat st;
  return stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Shows the absolute path so that the user sees which folder is meant. If the current folder
// cannot be found, the answer is no.
bool promptConfirmOverwrite(const std::string& path) {
  bool ok = true;
  std::string absolute = absolutePath(path, ok);
  if (!ok) return false;
  return askYesNo(
      base::Format("The directory %q already exists, so downloading the app source may "
                   "overwrite local files. Continue?",
                   absolute));
}

// Streams the archive into target. Unless left is null it is filled in on success and on failure
// alike, except when the address is refused, as that returns before an extractor exists.
base::Expected<void> downloadArchive(http::Client& client, const std::string& target,
                                     const std::string& download_url, archive::Extracted* left) {
  BASE_TRY(app::CheckStorageURL(download_url, "download"));
  // The transfer blocks this thread: a signal is only noted, and the
  // transfer looks at it as bytes arrive and while it waits for them.
  base::InterruptCatcher interrupt;
  auto interrupted = [&] { return interrupt.Caught() != 0; };
  // The address is used as given: no header of the tool's own, no token.
  http::Request request{.method = "GET", .url = download_url};
  // The one request that follows redirects: it carries nothing a redirect
  // could hand to another host, and what it gets is only extracted.
  request.redirects = http::Redirects::kFollow;
  // Keeps the body of an error reply, such as a 404 page, away from the extractor.
  request.accept_status = [](long status) { return status == 200; };
  request.stopped = interrupted;
  archive::TarExtractor extractor(target);
  // The callback can only answer "go on" or "stop", so the reason for a failed write is kept here
  // for the result below.
  base::Error extract_error;
  auto response = client.Do(request, [&](std::string_view chunk) {
    if (interrupted()) return false;
    auto written = extractor.Write(chunk);
    if (!written) extract_error = written.error();
    // Nothing after the archive's end is read, however much the server sends.
    return written && !extractor.Ended();
  });
  // The order matters. The callback stops the transfer itself after an interrupt, a failed write
  // or the archive's end, so the response may be an error even though the archive is whole. The
  // known reasons are therefore checked first and the response only after them.
  auto result = [&]() -> base::Expected<void> {
    if (interrupted()) return base::Fail(ErrInterrupted);
    if (extract_error) return base::Fail(extract_error);
    // Only the body of an accepted (200) reply reaches the extractor.
    if (extractor.Ended()) return extractor.Finish();
    if (!response) return base::Fail(response.error());
    if (response->status != 200) return base::Fail(ErrDownloadFailed);
    // A 200 without a body, or a body that stops before the archive's end,
    // is a truncated download.
    return extractor.Finish();
  }();
  // Comes before Left(), so that the account given to the caller describes the folder after the
  // clean-up.
  if (!result) extractor.Abort();
  if (left != nullptr) *left = extractor.Left();
  return result;
}

// Two files and one folder without a partial entry give "Written whole and kept: 2 files and 1
// folder."; no files or folders and a new partial a.txt give "Nothing was written whole; the
// partial "a.txt" was removed." With nothing to tell the text is empty, without even a newline.
std::string describeLeft(const archive::Extracted& left) {
  if (left.files == 0 && left.folders == 0 && left.partial.empty()) return "";
  auto count = [](uint64_t n, const char* one, const char* many) {
    return base::Format("%d %s", n, n == 1 ? one : many);
  };
  std::string kept;
  if (left.files > 0) kept = count(left.files, "file", "files");
  if (left.folders > 0) {
    kept += (kept.empty() ? "" : " and ") + count(left.folders, "folder", "folders");
  }
  std::string line = kept.empty() ? "Nothing was written whole" : "Written whole and kept: " + kept;
  if (!left.partial.empty()) {
    // Tested from top to bottom: the later cases apply only if something stood under that name
    // before, and the last one is what remains when neither flag is set.
    line += !left.partial_existed ? base::Format("; the partial %q was removed", left.partial)
            : left.partial_from_archive
                ? base::Format("; %q keeps an earlier entry of its name, whole", left.partial)
            : left.partial_origin_unknown
                ? base::Format("; %q keeps the file that stood there", left.partial)
                : base::Format("; %q is as it was before the download", left.partial);
  }
  return line + ".\n";
}

// The folder is not touched until both lookups have succeeded and the user has agreed, so a wrong
// slug or denied access leaves the disk as it was.
template <class Service>
base::Expected<void> DownloadOn(http::Client& client, Service& service, const ConfirmFunc& confirm,
                                const std::string& app_dir, const std::string& app_slug,
                                const std::string& org_slug) {
  BASE_ASSIGN_OR_RETURN(
      const appident::AppIdentifier id,
      appcmd::ResolveApp(app_dir, org_slug, app_slug, {.uninitialized_as_missing_slug = true}));
  // The --app value as typed, not a slug of the manifest; empty is the current folder.
  const std::string& target = app_dir.empty() ? app_slug : app_dir;

  output::Task locating = output::StartTask(
      base::Format("Locating app version for %s/%s", id.OrganizationSlug, id.AppSlug));
  auto version = service.CurrentAppVersion({id.OrganizationSlug, id.AppSlug});
  if (!version) {
    locating.Error();
    app::PrintAppError(version.error(), id.OrganizationSlug, id.AppSlug);
    return base::Fail(version.error());
  }
  auto url = service.AppVersionDownloadURL({version->AppVersionID});
  if (!url) {
    locating.Error();
    // Denied access has a message of its own that names the organization and the app; other
    // failures are printed with their details.
    if (base::Is(url.error(), app::ErrAccessDenied)) {
      app::PrintErrorAccessDenied(id.OrganizationSlug, id.AppSlug);
    } else {
      output::PrintErrorDetails("Error getting app download URL", url.error());
    }
    return base::Fail(url.error());
  }
  // Ends the progress line before the question below may be asked.
  locating.Done();

  // confirm is called only for an existing target. A refusal returns success, since the user chose
  // it, and no byte of the archive has been requested by then.
  if (dirExists(target) && !confirm(target)) {
    output::PrintError("Download interrupted", "");
    return {};
  }
  output::Task downloading =
      output::StartTask(base::Format("Downloading app source into %q", target));
  archive::Extracted left;
  auto downloaded = downloadArchive(client, target, url->DownloadURL, &left);
  if (!downloaded) {
    downloading.Error();
    output::PrintErrorDetails("Error downloading app source", downloaded.error());
    // The names in it are quoted with escapes already.
    output::PrintText(describeLeft(left));
    // Comes after the messages because the raised signal may end the process here. If it does not,
    // the error is returned as usual.
    if (base::Is(downloaded.error(), ErrInterrupted)) base::RaiseCaughtInterrupt();
    return downloaded;
  }
  downloading.Done();
  return {};
}

template <class Service>
base::Expected<void> runOn(const appcmd::Factory<Service>& services,
                           const DownloadOptions& options) {
  std::shared_ptr<Service> service = services();
  const appcmd::AppOptions& o = options.app;
  // Download takes the app slug before the organization slug, ResolveApp the other way round. Both
  // are strings, so the compiler would not notice a swap.
  return errorhandling::ErrorAlreadyPrinted(Download(
      http::DefaultClient(), *service, promptConfirmOverwrite, o.app_dir, o.app_slug, o.org_slug));
}

// Both overloads lead to the same template; the client and confirm are parameters, so a caller can
// replace the network and the question.
base::Expected<void> Download(http::Client& client, app::Service& service,
                              const ConfirmFunc& confirm, const std::string& app_dir,
                              const std::string& app_slug, const std::string& org_slug) {
  return DownloadOn(client, service, confirm, app_dir, app_slug, org_slug);
}

base::Expected<void> Download(http::Client& client, AppService& service, const ConfirmFunc& confirm,
                              const std::string& app_dir, const std::string& app_slug,
                              const std::string& org_slug) {
  return DownloadOn(client, service, confirm, app_dir, app_slug, org_slug);
}

base::Expected<void> run(const appcmd::Factory<app::Service>& services,
                         const DownloadOptions& options) {
  return runOn(services, options);
}

base::Expected<void> run(const appcmd::Factory<AppService>& services,
                         const DownloadOptions& options) {
  return runOn(services, options);
}

std::unique_ptr<cli::Command> NewCmd(appcmd::Factory<app::Service> services,
                                     cli::OptionsRunFunc<DownloadOptions> run) {
  auto cmd = std::make_unique<cli::Command>();
  // The options live in the command, because the callback below refers to them after this function
  // has returned.
  DownloadOptions& o = cmd->Keep(DownloadOptions{});
  appcmd::Define(
      *cmd,
      {.use = "download [app directory]",
       .short_help = "Download app sources",
       .long_help =
           "Download app sources of the specified app.\n\n"
           "Downloads the sources of an app into the specified [app directory]. If\n"
           "[app directory] is not specified the app slug will be used as the folder name.\n\n"
           "If an app already exists in [app directory], and a default deployment is\n"
           "configured in quorvel.toml, then that will be used to identify the app to\n"
           "download the source from. In this case the app source code will be downloaded\n"
           "directly on top of the local source, so be careful!\n\n"
           "A confirmation prompt will be shown if file overwrites are a possibility.\n",
       .org_help = "The organization slug identifier of the app to download. List "
                   "available organizations with 'quorvel organization list'.",
       .app_help = "A app slug identifier of the app to download."},
      o.app);
  cmd->run = [&o, services = std::move(services), run = std::move(run)](
                 cli::Command&, const cli::Args&) -> base::Expected<void> {
    // A callback given by the caller replaces the download entirely; download:: is needed because
    // run names that callback here.
    return run ? run(o) : download::run(services, o);
  };
  return cmd;
}

}  // namespace quorvel::cmd::download
