// quorvel init [folder]: a new app project from the flags and the answers to
// what they leave open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/command.h"
#include "internal/manifest/manifest.h"
#include "internal/wizard/wizard.h"

namespace quorvel::cmd::init {

extern const base::Error ErrGetWorkDir;             // "error getting working directory"
extern const base::Error ErrAppAlreadyInitialized;  // "app already initialized"

struct InitializeInput {
  std::string Name;
  std::string Description;
  std::string AppDir;  // empty: the working directory
  std::string LibraryKey;
  std::string AppFile;
  std::string RequirementsFile;
  std::string Dockerfile;
  std::string DockerContext;
  uint64_t DockerPort = 0;
};

// What the flags and the argument of the command write for its run. The
// input's AppDir is left to the run, which makes it from the folder argument.
struct InitOptions {
  InitializeInput input;
  std::optional<std::string> folder;
};

// The "init" command; `run`, when given, takes the place of the command's
// own run.
std::unique_ptr<cli::Command> NewInitCmd(cli::OptionsRunFunc<InitOptions> run = nullptr);

// The command's run: Initialize in the folder argument (the working
// directory without one) with the terminal's answers, then the success
// text. A stopped questionnaire is no error; any other failure is returned
// as it is.
base::Expected<void> run(const InitOptions& options);

// Checks the folder and the library, asks what is open, sets the Python
// version of a Python app and writes the project's files. Every failure is
// printed before it is returned (wizard::ErrStopInit when the user stopped).
base::Expected<manifest::Manifest> Initialize(wizard::Asker& asker, const InitializeInput& input);

// The folder argument against the working directory: "." is the working
// directory, "./x" (or ".\x") has its dot replaced by it, anything else stays.
std::string PathArgumentHandler(std::string_view arg, std::string_view work_dir);

void printSuccess();

}  // namespace quorvel::cmd::init
