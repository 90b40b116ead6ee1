/*
 * Takes an app from a local folder to a running deployment. The local files are checked first, so
 * nothing is sent for a folder without an app ID or a valid manifest. Then the process changes
 * into the project folder: paths relative to the start are used before that point or made
 * absolute, and the archive's relative name is used after it. Upload, build and deployment follow
 * one another, and the first to fail ends the run. The upload yields the build ID that selects the
 * build's events; the tool ID, read from the app folder, serves the other requests.
 */
#include "cmd/legacy/push/push.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "cmd/errorhandling/errorhandling.h"
#include "cmd/legacy/push/events.h"
#include "files/files.h"
#include "fsutil/path.h"
#include "internal/archive/archive.h"
#include "internal/dir/dir.h"
#include "internal/dotenv/dotenv.h"
#include "internal/gql/app/app.h"
#include "internal/gql/build/build.h"
#include "internal/gql/jobs/jobs.h"
#include "internal/output/output.h"

namespace quorvel::cmd::legacy::push {

// The argument checks print the details and return this error and the next one bare, so that a
// caller can tell them by same_as.
const base::Error ErrAppPathNotSubPathOfProjectPath =
    base::Error::New("app path is not a subpath of the project path");
const base::Error ErrValidateAppAndProjectDirectories =
    base::Error::New("error validating app and project directories");

namespace {

namespace fs = std::filesystem;

constexpr char quorvelAppEngineMsg[] =
    "You can solve this by assigning your app definition to this name, for example:\n\t\t\t\n"
    "@app\nclass MyApp:\n\tmy_field: str\n\nappdef = MyApp";

// Tidies the path as text: "/p/./x/../y" becomes "/p/y", and symbolic links are not resolved. A
// relative path is completed with the current folder, so push has to call this before its chdir.
base::Expected<std::string> absolute(std::string_view path) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(path), ec);
  if (ec) return base::Fail(base::Format("absolute %s: %s", path, ec.message()));
  return abs.lexically_normal().string();
}

// The name is relative, so this means the project folder only after push has changed into it. The
// result is ignored because there may be no archive to remove.
void removeZip() { ::unlink(kZipName); }

base::Expected<void> prepareApp(const manifest::Manifest& m) {
  output::Task task = output::StartTask("Preparing upload.");
  auto zipped =
      archive::ZipCreate(".", kZipName, m.App.Exclude.value_or(std::vector<std::string>{}));
  if (!zipped) {
    output::PrintErrorDetails("Error preparing app.", zipped.error());
    removeZip();
    return zipped;
  }
  task.Done();
  return {};
}

// Sends the zip, which must exist: it is opened for reading only.
base::Expected<std::string> pushBuild(const Services& services, const std::string& zip_name,
                                      std::string_view tool_id,
                                      const std::map<std::string, std::string>& secrets) {
  // The handle is local, so the file stays open until Push has returned.
  BASE_ASSIGN_OR_RETURN(auto zip, files::Open(zip_name, O_RDONLY));
  return gql::build::Push(zip.get(), zip_name, tool_id, services.client(), secrets);
}

base::Expected<std::string> uploadApp(const Services& services, const std::string& app_dir,
                                      std::string_view tool_id) {
  output::Task task = output::StartTask("Uploading app");
  auto build_id = pushBuild(services, kZipName, tool_id, loadSecretsFromEnv(app_dir));
  // Comes before the result is looked at, so the archive goes on failure as well as on success;
  // pushBuild has finished reading by then.
  removeZip();
  if (!build_id) {
    output::PrintText("Sorry! An error occurred uploading your app\n");
    // The cause is told by the wording of the server's message, so this text has to match it;
    // another wording falls to the general message below.
    if (build_id.error().text().find("server failure: failed to read file for key file") !=
        std::string::npos) {
      output::PrintError("The app folder is too large.",
                         "The maximum size of an app folder is currently 256MB.\n"
                         "If you have large files, which are not needed for your app, consider "
                         "adding them to the 'exclude' field in 'quorvel.toml'");
    } else {
      output::PrintErrorDetails("Error occurred uploading app.", build_id.error());
    }
    return build_id;
  }
  task.Done();
  return build_id;
}

base::Expected<void> buildApp(const Services& services, std::string_view build_id,
                              std::string_view app_path, bool verbose) {
  output::Task task = output::StartTask("Building app");
  output::TaskLineWriter writer = output::NewTaskLineWriter(task, "Build");
  // The stream's handler keeps a reference to writer, which outlives the client made and closed
  // inside getBuildEventLogs. A failure returns without task.Done.
  auto built = getBuildEventLogs(services.subscriptions, writer, build_id, app_path, verbose);
  if (!built) {
    output::PrintErrorDetails("Error listening for build logs.", built.error());
    return built;
  }
  task.Done();
  return {};
}

base::Expected<void> deployApp(const Services& services, std::string_view tool_id) {
  output::Task task = output::StartTask("Deploying app");
  // Old jobs are stopped before the deploy events are subscribed to; when one cannot be stopped,
  // the deployment is not followed at all.
  if (auto stopped = stopJobs(services.client(), tool_id); !stopped) {
    output::PrintErrorDetails("Error stopping previous jobs.", stopped.error());
    return stopped;
  }
  output::TaskLineWriter writer = output::NewTaskLineWriter(task, "Deploy");
  auto deployed = getDeployEventLogs(services.subscriptions, writer, tool_id);
  if (!deployed) {
    output::PrintErrorDetails("Error listening for deploy logs.", deployed.error());
    return deployed;
  }
  task.Done();
  return {};
}

base::Expected<void> printURL(const Services& services, std::string_view tool_id) {
  auto tool = gql::app::Query(tool_id, services.client());
  if (!tool) {
    output::PrintErrorDetails("Error reading the app.", tool.error());
    return base::Fail(tool.error());
  }
  output::PrintTextf("\nShareable url: %s\n", tool->SharedURL);
  return {};
}

}  // namespace

base::Expected<Subpath> CheckAndReturnSubpath(std::string_view project, std::string_view app) {
  auto abs_project = absolute(project);
  // If the project path failed, its error is passed along and the app path is not tried; the
  // message below then picks the first error there is.
  auto abs_app = abs_project ? absolute(app) : abs_project;
  if (!abs_project || !abs_app) {
    output::PrintErrorDetails("Error occurred validating app and project arguments.",
                              abs_project ? abs_app.error() : abs_project.error());
    return base::Fail(ErrValidateAppAndProjectDirectories);
  }
  // "a/b/c" in "a" gives "b/c", the project folder itself gives ".", and "b" beside "a" gives
  // "../b". An empty answer means that no relative path was found, not that the folders are equal.
  std::string rel = fs::path(*abs_app).lexically_relative(*abs_project).string();
  if (rel.empty()) {
    output::PrintErrorDetails("Error occurred validating app and project arguments.",
                              base::Error::New(base::Format("Rel: can't make %s relative to %s",
                                                            *abs_app, *abs_project)));
    return base::Fail(ErrValidateAppAndProjectDirectories);
  }
  return Subpath{!rel.starts_with("..") && !rel.starts_with("/"), rel};
}

base::Expected<Arguments> parseArguments(const cli::Args& args) {
  if (args.size() == 2) {
    BASE_ASSIGN_OR_RETURN(auto sub, CheckAndReturnSubpath(args[0], args[1]));
    if (!sub.inside) {
      output::PrintError("Application path %s is not a subpath of project path %s", "", args[1],
                         args[0]);
      return base::Fail(ErrAppPathNotSubPathOfProjectPath);
    }
    // The order turns round here: the command line names the project first, while Arguments begins
    // with the app folder. Both stay as typed; only the third is computed.
    return Arguments{args[1], args[0], sub.relative};
  }
  // AppPath is empty here, whereas naming the same folder twice gives ".".
  if (args.size() == 1) return Arguments{args[0], args[0], ""};
  return Arguments{".", ".", ""};
}

std::map<std::string, std::string> loadSecretsFromEnv(const std::string& app_dir) {
  auto table = dotenv::Load(fsutil::JoinPath(app_dir, ".env"));
  if (!table) return {};
  return {table->begin(), table->end()};
}

base::Expected<void> stopJobs(const gqlclient::QueryClient& client, std::string_view tool_id) {
  BASE_ASSIGN_OR_RETURN(auto jobs, gql::jobs::JobsByTool(tool_id, client));
  // Jobs stopped before a failure stay stopped; an empty list counts as success.
  for (const auto& job : jobs) {
    if (auto stopped = gql::jobs::JobStop(job.ID, client); !stopped) return stopped;
  }
  return {};
}

base::Expected<void> push(const Services& services, const PushOptions& options) {
  BASE_ASSIGN_OR_RETURN(const Arguments a, parseArguments(options.args));

  auto tool_id = dir::ReadAppID(a.AppDir);
  if (!tool_id) {
    dir::PrintReadAppIDErrors(tool_id.error(), a.AppDir);
    return base::Fail(tool_id.error());
  }

  auto m = manifest::Load(fsutil::JoinPath(a.AppDir, manifest::kManifestFileName));
  if (!m) {
    output::PrintErrorAppNotInitialized(a.AppDir);
    output::PrintManifestTOMLError(m.error());
    return base::Fail(m.error());
  }

  // The app file is looked up in the app folder, wherever the command started.
  if (auto valid = m->ValidateApp(a.AppDir); !valid) {
    if (base::Is(valid.error(), manifest::ErrValidateQuorvelApp)) {
      output::PrintError("Your app file must have an app definition called 'appdef'",
                         quorvelAppEngineMsg);
    } else {
      output::PrintErrorDetails("An error occurred validating the app", valid.error());
    }
    return valid;
  }

  // Only an ID the platform does not know stops the push here.
  if (auto tool = gql::app::Query(*tool_id, services.client());
      !tool && tool.error().text().find("record not found") != std::string::npos) {
    // The highlight is the template's: arguments are shown escaped.
    static const std::string header = std::string("Sorry, we can't find the app ID ") +
                                      output::Highlight("%s") + output::RED + " in our database.";
    output::PrintError(header,
                       "Please make sure you have the correct app ID entered.\n"
                       "If you have used the \"quorvel delete\" command to delete your app, please "
                       "delete your .app_id\n"
                       "file and reinitialize your app using the \"quorvel init\" command.",
                       *tool_id);
    return base::Fail(tool.error());
  }

  // The .env file is read from the app folder as named from where the command started.
  BASE_ASSIGN_OR_RETURN(auto app_dir, absolute(a.AppDir));

  // Changes the folder of the whole process, and it is not changed back. From here on "." and
  // kZipName mean the project folder, and a relative a.AppDir may no longer lead to the app, hence
  // app_dir.
  if (::chdir(a.ProjectDir.c_str()) != 0) {
    output::PrintError("Could not access %q", "", a.ProjectDir);
    return base::Fail(files::PathError("chdir", a.ProjectDir, errno));
  }
  // An archive left by an earlier run would lie in the folder about to be zipped.
  removeZip();

  // From here on the steps print their own failures, so the macros need only return them.
  BASE_TRY(prepareApp(*m));
  BASE_ASSIGN_OR_RETURN(auto build_id, uploadApp(services, app_dir, *tool_id));
  BASE_TRY(buildApp(services, build_id, a.AppPath, options.verbose));
  BASE_TRY(deployApp(services, *tool_id));
  return printURL(services, *tool_id);
}

std::unique_ptr<cli::Command> NewPushCmd(Services services, cli::OptionsRunFunc<PushOptions> run) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "push [project path] [app path]";
  cmd->short_help = "Pushes the app and returns a shareable URL (login required)";
  cmd->long_help =
      "Zip-compresses the tool project and pushes it to the quorvel server, which\n"
      "builds a docker image and runs it as a container.\n"
      "A URL is generated which provides access to the tool, anyone with the URL can access "
      "the tool.";
  // The command keeps the options, because the flag and the run lambda refer to them after this
  // function has returned.
  PushOptions& o = cmd->Keep(PushOptions{});
  cmd->Flags().BoolVar(&o.verbose, "verbose", 'v', false,
                       "Provide more verbose output of the push process");
  cmd->run = [&o, services = std::move(services), run = std::move(run)](
                 cli::Command&, const cli::Args& args) -> base::Expected<void> {
    o.args = args;
    return run ? run(o) : errorhandling::ErrorAlreadyPrinted(push(services, o));
  };
  return cmd;
}

}  // namespace quorvel::cmd::legacy::push
