// The questions of init: what the flags leave open about the app folder, the
// app, and either its Python files or its Docker settings, turned into a
// manifest. Nothing is written but the app folder it may create.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/manifest/manifest.h"
#include "prompt/prompt.h"

namespace quorvel::wizard {

extern const base::Error ErrStopInit;           // "stop app init"
extern const base::Error ErrPortMustBeNumber;   // "must be a number"
extern const base::Error ErrPortInvalidValue;   // "invalid value"
extern const base::Error ErrMustBeDirectory;    // "file must be a directory"
extern const base::Error ErrNotString;          // "not a string"
extern const base::Error ErrPathOutsideAppDir;  // "path is outside the app folder"

// The extra choice of the library question.
inline constexpr std::string_view dockerfileLibraryName = "Dockerfile";

// Where the questions go.
class Asker {
 public:
  virtual ~Asker() = default;
  // Asks in order; each answer goes to the field of the question's name.
  virtual base::Expected<void> Ask(const std::vector<prompt::Question>& questions,
                                   const prompt::Fields& answers,
                                   const prompt::Options& options) = 0;
  virtual base::Expected<void> AskOne(const prompt::Prompt& prompt, prompt::Target answer,
                                      const prompt::Options& options) = 0;
};

// The questions on the terminal.
class PromptAsker : public Asker {
 public:
  base::Expected<void> Ask(const std::vector<prompt::Question>& questions,
                           const prompt::Fields& answers, const prompt::Options& options) override;
  base::Expected<void> AskOne(const prompt::Prompt& prompt, prompt::Target answer,
                              const prompt::Options& options) override;
};

struct AppAnswers {
  std::string Name;
  std::string Description;
  std::string LibraryKey;
  std::string LibraryName;
  uint64_t Port = 0;

  // The manifest's app with the given port (the answers' own is not used).
  manifest::App ToManifestApp(uint64_t port) const;
};

struct PythonAnswers {
  manifest::Library Library;
  std::string AppFile;
  std::string RequirementsFile;

  // None without a library key.
  std::optional<manifest::Python> ToManifest() const;
};

struct DockerAnswers {
  std::string Dockerfile;
  std::string Context;
  int64_t Port = 0;

  // None without a Dockerfile; the port is not part of the table.
  std::optional<manifest::Docker> ToManifest() const;
};

struct RunInput {
  std::string AppDir;  // empty: the working directory
  AppAnswers App;
  PythonAnswers Python;
  DockerAnswers Docker;
};

// The manifest from the given answers and the questions for what they leave
// open. ErrStopInit when the user declines or interrupts.
base::Expected<manifest::Manifest> Run(Asker& asker, const RunInput& input);

// Whether to go on in the folder, after creating it when it does not exist.
base::Expected<bool> UseOrCreateAppFolder(Asker& asker, const std::string& folder);
base::Expected<bool> createFolderPrompt(Asker& asker, const std::string& folder);
base::Expected<bool> confirmFolderPrompt(Asker& asker, const std::string& folder);
// Absolute paths stay; others are joined to the working directory and cleaned.
base::Expected<std::string> absPath(std::string_view path);

base::Expected<AppAnswers> appWizard(Asker& asker, AppAnswers answers);
// The path answers of these two are the app folder's (`app_dir`, absolute).
base::Expected<PythonAnswers> pythonWizard(Asker& asker, std::string_view library_name,
                                           PythonAnswers answers, const std::string& app_dir);
base::Expected<DockerAnswers> dockerWizard(Asker& asker, DockerAnswers answers,
                                           const std::string& app_dir);

// Completion candidates for the text typed, a path in the absolute folder
// `app_dir` unless it is absolute itself: folders with "/" appended, and
// files with the given extension (none when it is empty). Nothing outside
// the folder is offered.
std::vector<std::string> suggestFilePath(const std::string& typed, std::string_view extension,
                                         const std::string& app_dir);
std::vector<std::string> suggestFolder(const std::string& typed, const std::string& app_dir);
// The answer as a lexically cleaned path.
prompt::Answer cleanPath(const prompt::Answer& answer);

// A path of the app as it is stored: relative to the absolute folder
// `app_dir` and cleaned ("." for the folder itself). A relative path is taken
// from the folder. ErrPathOutsideAppDir when it names a place outside, also
// through symbolic links.
base::Expected<std::string> pathInAppDir(const std::string& app_dir, std::string_view path);

// The checks of the answers.
prompt::Validator validateFileExtension(std::string extension);
// The answer must be text naming a folder inside `app_dir`.
prompt::Validator validateBuildContext(std::string app_dir);
base::Expected<void> validatePort(const prompt::Answer& answer);

}  // namespace quorvel::wizard
