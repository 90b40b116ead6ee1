/*
 * Builds the init command and turns its flags, its folder argument and the user's answers into an
 * app project on disk. Flags and argument fill one InitOptions kept with the command; run resolves
 * the folder and calls Initialize. There the order matters: an existing manifest, an unknown
 * library and a path outside the folder are refused before the wizard asks anything, and the files
 * are written last. Initialize prints its own failures, while run adds the success text.
 */
#include "cmd/init/init.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "internal/manifest/library.h"
#include "internal/output/output.h"
#include "internal/python/python.h"

namespace quorvel::cmd::init {

const base::Error ErrGetWorkDir = base::Error::New("error getting working directory");
const base::Error ErrAppAlreadyInitialized = base::Error::New("app already initialized");

namespace {

// The path flags as the app keeps them: relative to the app folder, where an
// absolute path inside it is made relative; a path outside it is refused
// before anything is asked or written.
base::Expected<void> placePathFlags(InitializeInput& input) {
  auto app_dir = wizard::absPath(input.AppDir);
  if (!app_dir) {
    output::PrintErrorDetails("Error getting working directory", app_dir.error());
    return base::Fail(app_dir.error());
  }
  // The pairs point into `input`, so the loop can rewrite a field in place, and the flag name is
  // at hand for the message.
  std::pair<const char*, std::string*> flags[] = {{"--app-file", &input.AppFile},
                                                  {"--requirements-file", &input.RequirementsFile},
                                                  {"--dockerfile", &input.Dockerfile},
                                                  {"--docker-context", &input.DockerContext}};
  for (auto [flag, value] : flags) {
    std::string_view path = *value;
    // Leading blanks are skipped for the check. For a value of blanks alone the search gives npos,
    // which min cuts to the size: "   " drops 3 characters and ends up empty, where an uncut npos
    // would run past the view.
    path.remove_prefix(std::min(path.find_first_not_of(" \t"), path.size()));
    if (path.empty()) continue;
    auto placed = wizard::pathInAppDir(*app_dir, path);
    if (!placed) {
      output::PrintError("Path outside the app folder",
                         "%s names %s, which is outside the app folder %s. The paths of an app "
                         "are inside its folder.",
                         flag, path, *app_dir);
      // The placing error stays wrapped inside, so callers can still match
      // wizard::ErrPathOutsideAppDir with base::Is.
      return base::Fail(base::Error::Wrap(
          base::Format("%s %s: %s", flag, path, placed.error().text()), placed.error()));
    }
    // Only an absolute path is replaced: with the app in /p, /p/src/app.py becomes src/app.py. A
    // relative one has passed the check and stays as it was typed.
    if (path.starts_with("/")) *value = *placed;
  }
  return {};
}

}  // namespace

base::Expected<void> run(const InitOptions& options) {
  std::error_code ec;
  // With an error_code, current_path reports a failure, such as a deleted working directory,
  // through `ec` and does not throw.
  std::filesystem::path wd = std::filesystem::current_path(ec);
  if (ec) return base::Fail(ErrGetWorkDir);
  std::string folder =
      options.folder ? PathArgumentHandler(*options.folder, wd.string()) : wd.string();
  wizard::PromptAsker asker;
  InitializeInput input = options.input;
  input.AppDir = folder;
  auto m = Initialize(asker, input);
  if (!m) {
    // Initialize has already printed the stop, so the command ends as a success here, but without
    // the success text.
    if (base::Is(m.error(), wizard::ErrStopInit)) return {};
    return base::Fail(m.error());
  }
  printSuccess();
  return {};
}

std::unique_ptr<cli::Command> NewInitCmd(cli::OptionsRunFunc<InitOptions> run) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "init [flags]";
  cmd->aliases = {"initialize"};
  cmd->short_help = "Initialize a Quorvel project";
  cmd->long_help = "Helps the user bootstrap a python project as a quorvel project.";
  cmd->group_id = "app-cmds";
  cmd->args = cli::MaximumNArgs(1);
  // The flags and the run closure below hold references into these options after this function has
  // returned, so they have to live with the command and not on the stack.
  InitOptions& options = cmd->Keep(InitOptions{});
  cmd->run = [&options, run = std::move(run)](cli::Command&,
                                              const cli::Args& args) -> base::Expected<void> {
    // The folder is set anew on each run, and nullopt keeps "no argument" apart from an argument
    // that is an empty string.
    options.folder = args.empty() ? std::nullopt : std::optional<std::string>(args[0]);
    // The captured `run` hides the function of that name, hence the qualified call.
    return run ? run(options) : init::run(options);
  };
  cli::FlagSet& f = cmd->Flags();
  InitializeInput& o = options.input;
  f.StringVar(&o.Name, "name", 'n', "", "Name of the app");
  f.StringVar(&o.Description, "description", 'd', "", "Description of the app");
  // The completions only suggest keys; a key is checked in Initialize.
  f.StringVar(&o.LibraryKey, "app-library", 't', "", "Library the app is made with")
      .value_completions = manifest::SupportedLibraryKeys();
  f.StringVar(&o.AppFile, "app-file", 'f', "", "Path to the entrypoint module of the python app");
  f.StringVar(&o.RequirementsFile, "requirements-file", 'r', "",
              "Path to the requirements file of the python app");
  f.StringVar(&o.Dockerfile, "dockerfile", 0, "", "Path to the Dockerfile for the app");
  f.StringVar(&o.DockerContext, "docker-context", 0, "",
              "Path used as the context for building the app Dockerfile")
      .complete_dirs = true;
  f.Uint64Var(&o.DockerPort, "docker-port", 0, 0, "The port exposed in the Dockerfile");
  return cmd;
}

std::string PathArgumentHandler(std::string_view arg, std::string_view work_dir) {
  if (arg == ".") return std::string(work_dir);
  if (arg.starts_with("./") || arg.starts_with(".\\")) {
    // Only the dot is cut and the separator kept: "./my-app" in /work gives "/work" + "/my-app".
    // "../my-app" does not match, as its second character is a dot, and is returned unchanged.
    return std::string(work_dir) + std::string(arg.substr(1));
  }
  return std::string(arg);
}

base::Expected<manifest::Manifest> Initialize(wizard::Asker& asker, const InitializeInput& input) {
  // The files are written by joining their paths to the folder as text, so
  // an absolute answer still lands inside it; "" would let it escape.
  const std::string dir = input.AppDir.empty() ? "." : input.AppDir;
  if (manifest::ManifestExists(dir).exists) {
    output::PrintError("An app is already initialized in \"%s\"",
                       "💡 You can initialize an app in another folder by specifying a\n"
                       "   path in the command, like below:\n\nquorvel init ./my-app-folder\n\n",
                       input.AppDir);
    return base::Fail(ErrAppAlreadyInitialized);
  }

  auto found = manifest::GetLibraryByKey(input.LibraryKey);
  // Two keys may go on without a library: the empty one, left open for the wizard, and
  // "dockerfile", which stands for an app that has none. Any other key that is not found ends
  // here.
  if (!found && !input.LibraryKey.empty() && input.LibraryKey != "dockerfile") {
    output::PrintError("Unsupported library",
                       "The specified library %s is not supported. Supported libraries are %s.",
                       input.LibraryKey, manifest::SupportedLibraryValuesList());
    return base::Fail(manifest::ErrUnsupportedLibrary);
  }
  manifest::Library library = found ? *found : manifest::Library{};

  // The paths are rewritten in a copy, as the caller's input is const; from here on the path
  // fields must be read from `placed`, the others are the same in both.
  InitializeInput placed = input;
  BASE_TRY(placePathFlags(placed));

  // The fields are filled by position, so their order has to follow the wizard's structs. Without
  // a library its name and the `library` entry are empty.
  wizard::RunInput run_input{
      input.AppDir,
      {input.Name, input.Description, input.LibraryKey, std::string(library.Name), 0},
      {library, placed.AppFile, placed.RequirementsFile},
      {placed.Dockerfile, placed.DockerContext, static_cast<int64_t>(input.DockerPort)}};
  auto m = wizard::Run(asker, run_input);
  // A user's stop comes through here too and is printed like any other wizard error; run tells the
  // two apart afterwards.
  if (!m) {
    output::PrintErrorDetails("Error running initialization wizard", m.error());
    return base::Fail(m.error());
  }

  // Finding the version runs an interpreter, so it is left until the wizard has succeeded, and a
  // Docker app or one without a library key skips it.
  if (m->Python && !m->Python->Library.Key.empty()) m->Python->Version = python::PythonVersion();

  // The files go to `dir`, not to input.AppDir, which may be empty. The version has to be set by
  // now, since the manifest is among the files written.
  if (auto written = m->BootstrapFiles("", dir); !written) {
    // Both branches return the same error; only the printed heading differs.
    if (written.error().same_as(manifest::ErrEncodingManifest)) {
      output::PrintErrorDetails("Error encoding manifest file", written.error());
    } else {
      output::PrintErrorDetails("Error bootstrapping files.", written.error());
    }
    return base::Fail(written.error());
  }
  return m;
}

void printSuccess() {
  std::string text = base::Format(
      "\nThe app has been initialized! 🎉\n\nThe information you entered is now stored in "
      "%s.\n\nNext steps:\n 1. Use %s to login to Quorvel.\n 2. Use %s to manage the "
      "organizations to deploy apps to.\n 3. Use %s to deploy your app.\n",
      output::Highlight("quorvel.toml"), output::Highlight("quorvel login"),
      output::Highlight("quorvel organization"), output::Highlight("quorvel deploy"));
  output::Print(text);
}

}  // namespace quorvel::cmd::init
