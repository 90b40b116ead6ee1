#include "cmd/legacy/initialize/initialize.h"

#include <filesystem>

#include "base/format.h"
#include "cmd/init/init.h"
#include "cmd/output/output.h"
#include "internal/dir/dir.h"
#include "internal/gql/gql.h"
#include "internal/manifest/library.h"
#include "internal/wizard/wizard.h"

namespace quorvel::cmd::legacy::initialize {
namespace {

std::string name, desc, libraryKey, appFile, requirementsFile;

}  // namespace

void printSuccess(const gql::app::App& tool) {
  output::PrintTextf(
      "\nThe app has been initialized! 🎉\n\nThe information you entered is now stored in "
      "\"quorvel.toml\".\nThe App ID %q is stored in %q and is used to identify the app in "
      "commands which manage it.\n\nIf %q is removed, the CLI cannot identify your app. \n\nIf "
      "you are logged in, you can use quorvel list to find the App ID again.\n",
      tool.ID, dir::kAppIDFile, dir::kAppIDFile);
}

void run(const cli::Args& args) {
  std::error_code ec;
  std::filesystem::path wd = std::filesystem::current_path(ec);
  if (ec) return;
  std::string folder = args.empty() ? wd.string() : init::PathArgumentHandler(args[0], wd.string());
  wizard::PromptAsker asker;
  auto m = init::Initialize(asker,
                            {name, desc, folder, libraryKey, appFile, requirementsFile, "", "", 0});
  if (!m) return;  // printed by Initialize
  auto tool = gql::app::Create(*m, gql::GetClient());
  if (!tool) {
    output::PrintErrorDetails("Error registering app remotely.", tool.error());
    return;
  }
  if (auto written = m->BootstrapFiles(tool->ID, folder); !written) {
    output::PrintErrorDetails("Error bootstrapping files.", written.error());
    return;
  }
  printSuccess(*tool);
}

cli::Command& InitCmd() {
  static cli::Command cmd;
  if (!cmd.use.empty()) return cmd;
  cmd.use = "init [flags]";
  cmd.aliases = {"initialize"};
  cmd.short_help = "Initialize a Quorvel project";
  cmd.long_help = "Helps the user bootstrap a python project as a Quorvel project.";
  cmd.args = cli::MaximumNArgs(1);
  cmd.run = [](cli::Command&, const cli::Args& args) -> base::Expected<void> {
    run(args);
    return {};
  };
  cli::FlagSet& f = cmd.Flags();
  f.StringVar(&name, "name", 'n', "", "Name of the app");
  f.StringVar(&desc, "description", 'd', "", "Description of your app");
  f.StringVar(&libraryKey, "app-library", 't', "", "Library the app is made with")
      .value_completions = manifest::SupportedLibraryKeys();
  f.StringVar(&appFile, "app-file", 'f', "", "Path to that main file of the project");
  f.StringVar(&requirementsFile, "requirements-file", 'r', "", "Requirements file of the project");
  return cmd;
}

}  // namespace quorvel::cmd::legacy::initialize
