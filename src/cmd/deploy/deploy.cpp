/*
 * Takes an app from its local folder to a running deployment. DeployOn sets the order: load the
 * manifest and the secrets, register a version, pack the folder, upload the archive, then start
 * the deployment and follow its events. The version id from the registration ties the upload and
 * the deployment together, and the manifest is read once and handed from step to step. Each step
 * has one progress line of its own and reports its failures, so DeployOn only passes errors up.
 * The steps are templates, reached through overloads for app::Service and AppService.
 */
#include "cmd/deploy/deploy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>

#include "base/format.h"
#include "cmd/appcmd/appcmd.h"
#include "cmd/errorhandling/errorhandling.h"
#include "files/files.h"
#include "fsutil/path.h"
#include "internal/appident/appident.h"
#include "internal/archive/archive.h"
#include "internal/dotenv/dotenv.h"
#include "internal/links/links.h"
#include "internal/manifest/manifest.h"

namespace quorvel::cmd::deploy {
namespace {

// The archive is written into the very folder it packs. The test spells this name out as well, so
// the two must change together.
constexpr char kArchiveName[] = ".tmp_app_archive.tar";

struct Configuration {
  manifest::Manifest manifest;
  std::map<std::string, std::string> secrets;
};

// The identifier travels with the version id so that DeployOn can build the app's address at the
// end without resolving the slugs again.
struct Version {
  std::string app_version_id;
  appident::AppIdentifier identifier;
};

// The archive, already gone from its folder, open for the upload.
struct Archive {
  files::Fd fd;
  // Taken with fstat from the open descriptor, not from the path, so it belongs to the file that
  // is uploaded.
  int64_t size = 0;
};

// A missing or unreadable .env file gives no secrets.
std::map<std::string, std::string> loadSecretsFromEnv(const std::string& app_dir) {
  auto table = dotenv::Load(fsutil::JoinPath(app_dir, ".env"));
  if (!table) return {};
  return {table->begin(), table->end()};
}

base::Expected<Configuration> loadAppConfiguration(const DeployInput& in) {
  output::Task task = output::StartTask("Loading app configuration");
  auto loaded = manifest::Load(fsutil::JoinPath(in.AppDir, "quorvel.toml"));
  if (!loaded) {
    task.Error();
    output::PrintErrorAppNotInitialized(in.AppDir);
    output::PrintManifestTOMLError(loaded.error());
    return base::Fail(loaded.error());
  }
  Configuration config{std::move(*loaded), loadSecretsFromEnv(in.AppDir)};
  // The resolved identifier is dropped here. The call makes a missing or bad slug fail before
  // anything is sent to the platform; registerAppVersion resolves again to get the value. This
  // path has no task.Error() of its own, which is why the task is handed over.
  BASE_TRY(appcmd::ResolveApp(in.AppDir, in.OrgSlug, in.AppSlug,
                              {.manifest = &config.manifest, .task = &task}));
  task.Done();
  return config;
}

// Reads the app, or creates it when the platform does not know it; prints
// its own failures while the progress line is still open.
template <class Service>
base::Expected<std::string> readOrCreateApp(Service& service, const appident::AppIdentifier& id,
                                            const manifest::Manifest& manifest) {
  auto read = service.ReadApp({id.OrganizationSlug, id.AppSlug});
  if (read) return read->AppID;
  // Tested before the not-found case: an app that exists but is closed to this user must not lead
  // to a Create.
  if (base::Is(read.error(), app::ErrAccessDenied)) {
    app::PrintErrorAccessDenied(id.OrganizationSlug, id.AppSlug);
    return base::Fail(read.error());
  }
  // Only a clear "not found" goes on to Create. With any other failure it is unknown whether the
  // app exists, so the deploy stops.
  if (!base::Is(read.error(), app::ErrAppNotFound)) {
    output::PrintErrorDetails("Error reading remote app", read.error());
    return base::Fail(read.error());
  }
  // The manifest's name and description are sent only here; for an app that already exists this
  // deploy leaves both alone.
  auto created = service.Create(
      {id.OrganizationSlug, id.AppSlug, manifest.App.Name, manifest.App.Description});
  if (!created) {
    output::PrintErrorDetails("Error creating app remotely", created.error());
    return base::Fail(created.error());
  }
  return created->AppID;
}

// Resolves the slugs, makes sure the app exists and adds a version to it. The progress line starts
// after the resolving because its text needs the slugs.
template <class Service>
base::Expected<Version> registerAppVersion(Service& service, const DeployInput& in,
                                           const manifest::Manifest& manifest) {
  // From the loaded manifest: nothing is read from disk again.
  BASE_ASSIGN_OR_RETURN(
      const appident::AppIdentifier id,
      appcmd::ResolveApp(in.AppDir, in.OrgSlug, in.AppSlug, {.manifest = &manifest}));
  output::Task task = output::StartTask(
      base::Format("Registering new version for %s/%s", id.OrganizationSlug, id.AppSlug));
  auto app_id = readOrCreateApp(service, id, manifest);
  // readOrCreateApp has printed the cause, so only the progress line is ended here.
  if (!app_id) {
    task.Error();
    return base::Fail(app_id.error());
  }
  // Version and Message are empty when the deploy comes from the command, since runOn leaves them
  // unset.
  auto version = service.CreateVersion({*app_id, in.Version, in.Message});
  if (!version) {
    task.Error();
    output::PrintErrorDetails("Error creating app version remotely", version.error());
    return base::Fail(version.error());
  }
  task.Done();
  return Version{version->AppVersionID, id};
}

// Removes the archive's directory entry when it goes, on every way out.
struct RemoveOnExit {
  std::string path;
  // The result of unlink is ignored, as a destructor has no way to report it. A copy of this
  // object would unlink the path a second time, so keep it a single local.
  ~RemoveOnExit() { unlink(path.c_str()); }
};

// Packs the source folder into a file, opens that file and lets RemoveOnExit take its name away on
// return. On POSIX systems an unlinked file stays readable through an open descriptor, so the
// upload needs no path and no later step has to clean up.
base::Expected<Archive> createAppArchive(const DeployInput& in,
                                         const manifest::Manifest& manifest) {
  output::Task task = output::StartTask("Creating app archive");
  // With AppDir "app" and an empty ProjectDir the archive is "app/.tmp_app_archive.tar"; with
  // ProjectDir "src" the folder "src" is packed instead, while the manifest still comes from
  // "app".
  std::string source = in.ProjectDir.empty() ? in.AppDir : in.ProjectDir;
  std::string archive_path = fsutil::JoinPath(source, kArchiveName);
  auto created = archive::TarCreate(source, archive_path,
                                    manifest.App.Exclude.value_or(std::vector<std::string>{}));
  if (!created) {
    task.Error();
    output::PrintErrorDetails("Error archiving app source", created.error());
    return base::Fail(created.error());
  }
  // Must stand before the open, so that a failing open or fstat removes the file too.
  RemoveOnExit remove{archive_path};
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, so a link put
  // in the archive's place is not uploaded.
  auto opened = files::Open(archive_path, O_RDONLY | O_NOFOLLOW);
  struct stat st;
  // A failed fstat is turned into a failed open, so both share the branch below. Past that branch
  // st is known to be filled in.
  if (opened && fstat(opened->get(), &st) != 0) {
    opened = base::Fail(files::PathError("stat", archive_path, errno));
  }
  if (!opened) {
    task.Error();
    output::PrintErrorDetails("Error archiving app source", opened.error());
    return base::Fail(opened.error());
  }
  task.Done();
  // The result takes over the descriptor before the locals are destroyed, so the name goes only
  // once the open file is in the caller's hands.
  return Archive{std::move(*opened), st.st_size};
}

// Asks for an upload address for this version and sends the archive there. The descriptor is only
// lent; the Archive keeps it. Nothing has read from it since it was opened, so sending from the
// current offset sends the file from its first byte.
template <class Service>
base::Expected<void> uploadAppArchive(Service& service, const std::string& version_id,
                                      const Archive& archive) {
  output::Task task = output::StartTask("Uploading app archive");
  auto url = service.AppVersionUploadURL({version_id});
  if (!url) {
    task.Error();
    output::PrintErrorDetails("Error creating app version remotely", url.error());
    return base::Fail(url.error());
  }
  auto uploaded = service.UploadAppSource(url->UploadURL, archive.fd.get(), archive.size);
  if (!uploaded) {
    task.Error();
    output::PrintErrorDetails("Error uploading app source archive", uploaded.error());
    // This is an Expected<void> already and can be returned as it is; the address above has
    // another value type, so its error is wrapped anew.
    return uploaded;
  }
  task.Done();
  return {};
}

// Starts the deployment, then follows its events until the stream ends. A successful start alone
// is not a successful deploy: an error from the event handler also fails this step.
template <class Service>
base::Expected<void> deployApp(Service& service, const std::string& version_id,
                               const std::map<std::string, std::string>& secrets, bool verbose) {
  output::Task task = output::StartTask("Deploying app");
  auto deployed = service.DeployApp({version_id, secrets});
  if (!deployed) {
    task.Error();
    output::PrintErrorDetails("Error deploying app", deployed.error());
    return base::Fail(deployed.error());
  }
  // The callback holds the task by reference, so the task must outlive the DeployEvents call; as a
  // local of this function it does.
  auto followed = service.DeployEvents(
      {deployed->DeploymentVersionID, [&task, verbose](const app::DeployEvent& event) {
         return deployEventHandler(task, verbose, event);
       }});
  if (!followed) {
    task.Error();
    output::PrintErrorDetails("Error occurred during deploy", followed.error());
    return followed;
  }
  task.Done();
  return {};
}

// Adds each line of a text as a sub-line, empty ones included.
void addLines(output::Task& task, std::string_view prefix, std::string_view text) {
  // "a\n\nb" gives the lines "a", "" and "b"; a text ending in a newline gives a last empty line,
  // and an empty text gives one empty line. Without a newline substr(0, npos) takes all that
  // remains.
  for (;;) {
    size_t nl = text.find('\n');
    task.AddLine(prefix, text.substr(0, nl));
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

// An empty base::Error means "go on". Verbose decides only what is shown; which events end the
// deploy does not depend on it.
base::Error deployEventHandler(output::Task& task, bool verbose, const app::DeployEvent& event) {
  if (event.Typename == "AppBuildMessageEvent") {
    if (verbose) addLines(task, "Build", event.BuildMessage.Message);
    return {};
  }
  if (event.Typename == "AppBuildErrorEvent") {
    if (verbose) addLines(task, "Error", event.BuildError.Message.raw());
    return base::Errorf("build error: %s", base::Lines(event.BuildError.Message));
  }
  if (event.Typename == "AppDeploymentStatusEvent") {
    const base::PeerText& status = event.DeploymentStatus.Status;
    // Build lines are the build's own output; a status is the platform's text.
    if (verbose) task.AddLine("Deploy", base::SprintfPrintable("Status is %s", {status}));
    // The comparison is exact. Any other text, an empty one too, falls through to the error below.
    if (status.raw() == "PENDING" || status.raw() == "RUNNING") return {};
    return base::Errorf("got status %s while deploying", status);
  }
  // Event types not named above are passed over, so a new kind of event does not break a running
  // deploy.
  return {};
}

// Runs the steps in order and stops at the first failure. Nothing here takes back an earlier step:
// if the packing fails, the version registered just before stays on the platform.
template <class Service>
base::Expected<void> DeployOn(Service& service, const DeployInput& in) {
  BASE_ASSIGN_OR_RETURN(auto config, loadAppConfiguration(in));
  BASE_ASSIGN_OR_RETURN(auto version, registerAppVersion(service, in, config.manifest));
  std::optional<Archive> archive;
  {
    BASE_ASSIGN_OR_RETURN(auto created, createAppArchive(in, config.manifest));
    archive.emplace(std::move(created));
  }
  BASE_TRY(uploadAppArchive(service, version.app_version_id, *archive));
  BASE_TRY(deployApp(service, version.app_version_id, config.secrets, in.Verbose));
  // Reached only when the event stream has ended without an error.
  output::PrintlnOK("Access your app at: %s", links::GetAppURL(version.identifier.OrganizationSlug,
                                                               version.identifier.AppSlug));
  return {};
}

// Shared body of both run overloads. The local shared_ptr keeps the service alive through the
// deploy, and the type of *service picks the Deploy overload.
template <class Service>
base::Expected<void> runOn(const appcmd::Factory<Service>& services, const DeployOptions& options) {
  std::shared_ptr<Service> service = services();
  // The command has no options for a version label or message.
  DeployInput in{.AppDir = options.app.app_dir,
                 .ProjectDir = options.project_dir,
                 .OrgSlug = options.app.org_slug,
                 .AppSlug = options.app.app_slug,
                 .Verbose = options.verbose};
  return errorhandling::ErrorAlreadyPrinted(Deploy(*service, in));
}

// The templates are defined in this file only, so callers elsewhere go through these two
// overloads; another kind of service would need one more.
base::Expected<void> Deploy(app::Service& service, const DeployInput& input) {
  return DeployOn(service, input);
}

base::Expected<void> Deploy(AppService& service, const DeployInput& input) {
  return DeployOn(service, input);
}

base::Expected<void> run(const appcmd::Factory<app::Service>& services,
                         const DeployOptions& options) {
  return runOn(services, options);
}

base::Expected<void> run(const appcmd::Factory<AppService>& services,
                         const DeployOptions& options) {
  return runOn(services, options);
}

std::unique_ptr<cli::Command> NewDeployCmd(appcmd::Factory<app::Service> services,
                                           cli::OptionsRunFunc<DeployOptions> run) {
  auto cmd = std::make_unique<cli::Command>();
  // The command keeps the options, so the reference held by the flags and by the run callback
  // stays valid as long as the command does.
  DeployOptions& o = cmd->Keep(DeployOptions{});
  appcmd::Define(
      *cmd,
      {.use = "deploy [app directory]",
       .short_help = "Deploy an app to an organization",
       .long_help =
           "Deploys an application to an organization on the Quorvel platform.\n\n"
           "An app's deployment is identified with the <name> and <organization> identifier.\n"
           "Deploying an app to a given <name> and <organization> combination, will override\n"
           "the existing version.\n\n"
           "The <name> must contain only lower-case alphanumeric characters and dashes.\n\n"
           "After deployment the deployed version of the app is available in the\n"
           "organization's apps page.\n\n"
           "If no [app directory] is specified, the current working directory is used.",
       .example =
           "\nIf an app has been initialized in the current working directory, and it should\n"
           "be pushed to the organization \"organization-slug-a2ecf59b\", and the app slug\n"
           "\"my-app\", the following command can be used:\n\n"
           "\tquorvel deploy --organization \"organization-slug-a2ecf59b\" --app \"my-app\"\n\t",
       .org_help = "The organization slug identifier of the app to deploy to. List "
                   "available organizations with 'quorvel organization list'.",
       .app_help = "A app slug identifier of the app to deploy to."},
      o.app);
  cmd->Flags().BoolVar(&o.verbose, "verbose", 'v', false,
                       "Display detailed information about the app deployment.");
  // The empty default is what createAppArchive reads as "pack the app directory".
  cmd->Flags()
      .StringVar(&o.project_dir, "project-dir", 'p', "",
                 "The project directory, which is the build context if using a custom Dockerfile.")
      .complete_dirs = true;
  cmd->run = [&o, services = std::move(services), run = std::move(run)](
                 cli::Command&, const cli::Args&) -> base::Expected<void> {
    // The name run means the captured callback here, so the command's own function has to be
    // written deploy::run.
    return run ? run(o) : deploy::run(services, o);
  };
  return cmd;
}

}  // namespace quorvel::cmd::deploy
