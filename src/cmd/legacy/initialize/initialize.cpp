/*
 * Takes the flags and the folder argument to a registered project in three dependent steps:
 * init::Initialize gives the project, gql::app::Create registers a tool for it, and BootstrapFiles
 * gets the new tool's ID and the folder. Each step needs the result of the one before, so the
 * first failure ends the run. NewInitCmd owns the link to the command line: the flags write into
 * options kept by the command, and its closure adds the folder and calls run.
 */
#include "cmd/legacy/initialize/initialize.h"

#include <filesystem>

#include "base/format.h"
#include "cmd/init/init.h"
#include "internal/dir/dir.h"
#include "internal/manifest/library.h"
#include "internal/output/output.h"
#include "internal/wizard/wizard.h"

namespace quorvel::cmd::legacy::initialize {
void printSuccess(const gql::app::App& tool) {
  output::PrintTextf(
      "\nThe app has been initialized! 🎉\n\nThe information you entered is now stored in "
      "\"quorvel.toml\".\nThe App ID %q is stored in %q and is used to identify the app in "
      "commands which manage it.\n\nIf %q is removed, the CLI cannot identify your app. \n\nIf "
      "you are logged in, you can use quorvel list to find the App ID again.\n",
      tool.ID, dir::kAppIDFile, dir::kAppIDFile);
}

void run(const std::function<const gqlclient::QueryClient&()>& client,
         const init::InitOptions& options) {
  std::error_code ec;
  std::filesystem::path wd = std::filesystem::current_path(ec);
  if (ec) return;
  // Without a folder argument the project goes into the working directory; a given one is resolved
  // by PathArgumentHandler, which gets that directory too.
  std::string folder =
      options.folder ? init::PathArgumentHandler(*options.folder, wd.string()) : wd.string();
  wizard::PromptAsker asker;
  const init::InitializeInput& o = options.input;
  // Filled by position, so the order must follow the fields of the input type. The last three stay
  // blank because no flag of this command fills them.
  auto m = init::Initialize(asker, {o.Name, o.Description, folder, o.LibraryKey, o.AppFile,
                                    o.RequirementsFile, "", "", 0});
  if (!m) return;  // printed by Initialize
  // client() is first called here, so a run that ends in Initialize asks for no client.
  auto tool = gql::app::Create(*m, client());
  if (!tool) {
    output::PrintErrorDetails("Error registering app remotely.", tool.error());
    return;
  }
  // Must come after Create, which supplies the ID; by now the tool is registered, whatever happens
  // to the files.
  if (auto written = m->BootstrapFiles(tool->ID, folder); !written) {
    output::PrintErrorDetails("Error bootstrapping files.", written.error());
    return;
  }
  printSuccess(*tool);
}

std::unique_ptr<cli::Command> NewInitCmd(std::function<const gqlclient::QueryClient&()> client,
                                         cli::OptionsRunFunc<init::InitOptions> run) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "init [flags]";
  cmd->aliases = {"initialize"};
  cmd->short_help = "Initialize a Quorvel project";
  cmd->long_help = "Helps the user bootstrap a python project as a Quorvel project.";
  cmd->args = cli::MaximumNArgs(1);
  // Kept in the command because the flags and the closure refer to it after this function has
  // returned.
  init::InitOptions& options = cmd->Keep(init::InitOptions{});
  cmd->run = [&options, client = std::move(client), run = std::move(run)](
                 cli::Command&, const cli::Args& args) -> base::Expected<void> {
    options.folder = args.empty() ? std::nullopt : std::optional<std::string>(args[0]);
    if (run) return run(options);
    // Qualified because the captured `run` hides the function of the same name.
    initialize::run(client, options);
    return {};
  };
  cli::FlagSet& f = cmd->Flags();
  init::InitializeInput& o = options.input;
  f.StringVar(&o.Name, "name", 'n', "", "Name of the app");
  f.StringVar(&o.Description, "description", 'd', "", "Description of your app");
  f.StringVar(&o.LibraryKey, "app-library", 't', "", "Library the app is made with")
      .value_completions = manifest::SupportedLibraryKeys();
  f.StringVar(&o.AppFile, "app-file", 'f', "", "Path to that main file of the project");
  f.StringVar(&o.RequirementsFile, "requirements-file", 'r', "",
              "Requirements file of the project");
  return cmd;
}

}  // namespace quorvel::cmd::legacy::initialize
