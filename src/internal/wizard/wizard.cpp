/*
 * Collects the settings of a new app and builds its manifest, asking only for what the input
 * leaves empty. Run returns at once when the input is complete; otherwise it settles the app
 * folder, then asks for name, description and library, then for the Docker or the Python details.
 * Path answers are checked against the app folder and stored relative to it. Questions go through
 * the Asker passed in, and its error kinds decide whether the run stops. When a later step fails,
 * folders created by the run are removed again.
 */
#include "internal/wizard/wizard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>

#include "base/format.h"
#include "base/interrupt.h"
#include "base/strings.h"
#include "files/files.h"
#include "fsutil/expand.h"
#include "fsutil/path.h"
#include "internal/output/output.h"

namespace quorvel::wizard {

// Stands for a stop the user chose, by an interrupt or by declining the folder, so that callers
// can tell it from a failure.
const base::Error ErrStopInit = base::Error::New("stop app init");
const base::Error ErrPortMustBeNumber = base::Error::New("must be a number");
const base::Error ErrPortInvalidValue = base::Error::New("invalid value");
const base::Error ErrMustBeDirectory = base::Error::New("file must be a directory");
const base::Error ErrNotString = base::Error::New("not a string");
const base::Error ErrPathOutsideAppDir = base::Error::New("path is outside the app folder");

namespace {

// From the last "." after the last "/", the dot included; "" without one.
std::string_view Extension(std::string_view path) {
  // Scanning from the end and stopping at a slash keeps dots in folder names out: "src/app.py"
  // gives ".py", "my.app/main" gives "".
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '/') break;
    if (path[i - 1] == '.') return path.substr(i - 1);
  }
  return "";
}

// The text as a pattern that matches only itself.
std::string EscapePattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A closing bracket needs no escape once the opening one has it: "/a[1]/" becomes "/a\[1]/".
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Completes a partly typed path by expanding it as a pattern and cutting the app folder off each
// match. With app_dir "/w" and "sr" typed, the pattern is "/w/sr*", and a folder "/w/src" is
// offered as "src/". Files are offered only when an extension is given and theirs equals it.
std::vector<std::string> suggest(const std::string& typed, std::string_view extension,
                                 bool folders_only, const std::string& app_dir) {
  std::vector<std::string> out;
  bool absolute = typed.starts_with("/");
  std::string prefix;
  // An app folder of "/" must not become "//": the cleaned matches would not start with that, and
  // none would be kept. For an absolute path the prefix stays empty, so candidates stay absolute
  // too.
  if (!absolute) prefix = app_dir.ends_with("/") ? app_dir : app_dir + "/";
  // Only the folder is escaped; wildcards the user types keep their meaning.
  auto matches = fsutil::Expand(EscapePattern(prefix) + typed + "*");
  if (!matches) return out;
  for (const std::string& match : *matches) {
    // Matches come back cleaned: one that left the folder ("../x") has lost
    // the prefix.
    if (!match.starts_with(prefix)) continue;
    std::string candidate = match.substr(prefix.size());
    struct stat st;
    // A match whose status cannot be read (a dangling link) is no candidate.
    if (::stat(match.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The slash marks a folder and lets the next completion go on inside it.
      out.push_back(candidate + "/");
    } else if (!folders_only && !extension.empty() && Extension(match) == extension) {
      out.push_back(candidate);
    }
  }
  return out;
}

// `path` below `base` (both absolute and cleaned), "." for base itself.
std::optional<std::string> Below(const std::string& base, const std::string& path) {
  if (path == base) return ".";
  // The root already ends in a slash, so the general test below, which looks for one after the
  // base, would not fit it.
  if (base == "/") return path.substr(1);
  // The slash test keeps a sibling out: "/w/app2" starts with "/w/app" but is not below it.
  if (path.starts_with(base) && path[base.size()] == '/') return path.substr(base.size() + 1);
  return std::nullopt;
}

base::Expected<void> CheckInAppDir(const std::string& app_dir, const prompt::Answer& answer) {
  if (pathInAppDir(app_dir, prompt::AnswerText(answer))) return {};
  return base::Fail(base::Error::Wrap(base::Format("%s %s", ErrPathOutsideAppDir.text(), app_dir),
                                      ErrPathOutsideAppDir));
}

// The checks of a file answer, then its place.
prompt::Validator validateFileAnswer(std::string extension, std::string app_dir) {
  // The extension check runs first, so an empty answer is refused as missing before its place is
  // looked at.
  return [check = validateFileExtension(std::move(extension)),
          app_dir = std::move(app_dir)](const prompt::Answer& answer) -> base::Expected<void> {
    BASE_TRY(check(answer));
    return CheckInAppDir(app_dir, answer);
  };
}

// A validated path answer as it is stored.
prompt::Transformer storedPath(std::string app_dir) {
  return [app_dir = std::move(app_dir)](const prompt::Answer& answer) -> prompt::Answer {
    // Works out the relative path again, since a validator can only accept or refuse:
    // "./src/../app.py" is stored as "app.py". A path that cannot be placed is only cleaned.
    auto path = pathInAppDir(app_dir, prompt::AnswerText(answer));
    if (!path) return cleanPath(answer);
    return *path;
  };
}

// The folders of `folder` (absolute, cleaned) that do not exist, the
// deepest first.
std::vector<std::string> MissingFolders(std::string folder) {
  // With only "/w" existing, "/w/a/b" gives "/w/a/b" and then "/w/a". The path must be absolute,
  // or the climb would never reach "/".
  std::vector<std::string> missing;
  while (folder != "/") {
    auto st = files::Stat(folder);
    // A folder whose status fails for another reason, such as permissions, is not counted as
    // missing and so is not removed later.
    if (st || !base::Is(st.error(), files::ErrNotExist)) break;
    missing.push_back(folder);
    size_t slash = folder.rfind('/');
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
  return missing;
}

// Removes what this run created of the folders that were missing, as long
// as they are still empty.
void RemoveCreatedFolders(const std::vector<std::string>& missing) {
  for (const std::string& folder : missing) {
    // rmdir refuses a folder that holds anything, and then its parents cannot be empty either, so
    // the loop ends. A folder already gone is passed over so that its parents still get their
    // turn.
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) break;
  }
}

// An interrupt stops init, and so does a terminal that is not there; any
// other failure of a question set leaves the answers as they stand.
base::Expected<void> AskSet(Asker& asker, const std::vector<prompt::Question>& questions,
                            const prompt::Fields& fields) {
  // When all values were given up front, the asker is not called.
  if (questions.empty()) return {};
  auto asked = asker.Ask(questions, fields, {});
  if (asked) return {};
  if (base::Is(asked.error(), prompt::ErrInterrupt)) return base::Fail(ErrStopInit);
  if (base::Is(asked.error(), prompt::ErrNotTerminal) ||
      base::Is(asked.error(), prompt::ErrSignal)) {
    return base::Fail(asked.error());
  }
  return {};
}

base::Expected<bool> ConfirmFolder(Asker& asker, std::string message) {
  bool yes = false;
  auto asked = asker.AskOne(prompt::Confirm{std::move(message), true}, &yes, {});
  if (!asked) {
    // An interrupt counts as "no" here; Run turns either into ErrStopInit.
    if (base::Is(asked.error(), prompt::ErrInterrupt)) return false;
    return base::Fail(asked.error());
  }
  return yes;
}

}  // namespace

base::Expected<void> PromptAsker::Ask(const std::vector<prompt::Question>& questions,
                                      const prompt::Fields& answers,
                                      const prompt::Options& options) {
  // What was printed before the question must stand above it.
  std::fflush(stdout);
  // A signal is raised again by Run, after the folders it created are gone.
  prompt::Options ours = options;
  ours.return_on_signal = true;
  return prompt::Ask(questions, answers, ours);
}

// Flushes and takes over signals for the same reasons as Ask. Run relies on getting ErrSignal back
// to do its clean-up.
base::Expected<void> PromptAsker::AskOne(const prompt::Prompt& p, prompt::Target answer,
                                         const prompt::Options& options) {
  std::fflush(stdout);
  prompt::Options ours = options;
  ours.return_on_signal = true;
  return prompt::AskOne(p, answer, ours);
}

manifest::App AppAnswers::ToManifestApp(uint64_t port) const {
  return manifest::NewApp(Name, Description, port);
}

std::optional<manifest::Python> PythonAnswers::ToManifest() const {
  // An empty key means no library was chosen, and the manifest then gets no Python part.
  if (Library.Key.empty()) return std::nullopt;
  return manifest::Python{Library, "", std::string(base::TrimBlanks(AppFile)),
                          std::string(base::TrimBlanks(RequirementsFile))};
}

std::optional<manifest::Docker> DockerAnswers::ToManifest() const {
  // The Dockerfile alone decides whether there is a Docker part; the context does not count.
  if (Dockerfile.empty()) return std::nullopt;
  return manifest::Docker{Dockerfile, Context};
}

namespace {

// The questions after the folder step.
base::Expected<manifest::Manifest> askAfterFolder(Asker& asker, const RunInput& input,
                                                  const std::string& app_dir) {
  BASE_ASSIGN_OR_RETURN(auto answers, appWizard(asker, input.App));

  manifest::Manifest m;
  uint64_t port = 0;
  // Docker can be chosen in two ways: picked from the list, which fills the name, or given up
  // front as the key.
  if (answers.LibraryName == dockerfileLibraryName || answers.LibraryKey == "dockerfile") {
    BASE_ASSIGN_OR_RETURN(auto d, dockerWizard(asker, input.Docker, app_dir));
    m.Docker = d.ToManifest();
    port = static_cast<uint64_t>(d.Port);
  } else {
    // The library is looked up by name, so a key given up front, which skips the question, needs
    // its name beside it.
    BASE_ASSIGN_OR_RETURN(auto p, pythonWizard(asker, answers.LibraryName, input.Python, app_dir));
    m.Python = p.ToManifest();
    port = p.Library.Port;
  }
  // Built last because the port comes from whichever branch ran.
  m.App = answers.ToManifestApp(port);
  return m;
}

}  // namespace

base::Expected<manifest::Manifest> Run(Asker& asker, const RunInput& input) {
  const AppAnswers& app = input.App;
  const PythonAnswers& py = input.Python;
  const DockerAnswers& docker = input.Docker;
  // The key "dockerfile" belongs to the Docker case and must not pass as a Python library.
  bool python_complete = !py.Library.Key.empty() && py.Library.Key != "dockerfile" &&
                         !py.AppFile.empty() && !py.RequirementsFile.empty();
  bool docker_complete = app.LibraryKey == "dockerfile" && !docker.Dockerfile.empty() &&
                         !docker.Context.empty() && docker.Port != 0;
  // The description is not required here: an input lacking only that is still complete and leads
  // to no question.
  if (!app.Name.empty() && (python_complete || docker_complete)) {
    manifest::Manifest m;
    m.Python = py.ToManifest();
    m.Docker = docker.ToManifest();
    // The library's port goes first; the Docker port counts only without a Python part.
    uint64_t port = m.Python ? m.Python->Library.Port : static_cast<uint64_t>(docker.Port);
    m.App = app.ToManifestApp(port);
    return m;
  }

  output::Print(
      "Hi there, welcome to Quorvel.\nWe're happy you're here!\n"
      "Let's get started by entering basic information about your app.\n");
  BASE_ASSIGN_OR_RETURN(auto app_dir, absPath(input.AppDir));
  // Must be noted before the next step, which may create these folders; afterwards they could not
  // be told from ones that were there already.
  std::vector<std::string> missing = MissingFolders(app_dir);
  auto go_on = UseOrCreateAppFolder(asker, app_dir);
  if (!go_on) {
    // Nothing was created yet: the signal ends the run at once.
    if (base::Is(go_on.error(), prompt::ErrSignal)) base::RaiseCaughtInterrupt();
    return base::Fail(go_on.error());
  }
  if (!*go_on) return base::Fail(ErrStopInit);

  // A run that stops writes nothing: the folders it created go again, also
  // when a signal ended a question, which then takes its course.
  auto m = askAfterFolder(asker, input, app_dir);
  // The clean-up comes before the signal is raised again, since raising it may end the process.
  if (!m) {
    RemoveCreatedFolders(missing);
    if (base::Is(m.error(), prompt::ErrSignal)) base::RaiseCaughtInterrupt();
  }
  return m;
}

base::Expected<std::string> absPath(std::string_view path) {
  // An absolute path is returned as it is, not cleaned. A relative one is joined to the working
  // directory: "app" in "/w" gives "/w/app".
  if (!path.empty() && path[0] == '/') return std::string(path);
  std::error_code ec;
  std::filesystem::path wd = std::filesystem::current_path(ec);
  if (ec) return base::Fail(base::Format("getwd: %s", ec.message()));
  return fsutil::JoinPath(wd.string(), path);
}

base::Expected<bool> UseOrCreateAppFolder(Asker& asker, const std::string& folder) {
  BASE_ASSIGN_OR_RETURN(auto abs, absPath(folder));
  auto st = files::Stat(abs);
  // Only a clear "does not exist" leads to the offer to create; any other outcome asks about using
  // the folder.
  if (!st && base::Is(st.error(), files::ErrNotExist)) return createFolderPrompt(asker, abs);
  return confirmFolderPrompt(asker, abs);
}

base::Expected<bool> createFolderPrompt(Asker& asker, const std::string& folder) {
  auto yes = ConfirmFolder(asker, base::Format("Create new folder '%s'? (default: yes)", folder));
  // A failure and a "no" are both handed back before anything is created.
  if (!yes || !*yes) return yes;
  std::error_code ec;
  // Missing parents are created too, which is why Run notes the whole chain. Success is read from
  // the error code, as the return value is also false when the folder already exists.
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::Fail(files::PathError("mkdir", folder, ec.value()));
  return true;
}

base::Expected<bool> confirmFolderPrompt(Asker& asker, const std::string& folder) {
  return ConfirmFolder(
      asker, base::Format("Use the existing folder %s for your app? (default: yes)", folder));
}

// Takes the answers by value: what was given up front is kept, and each question fills only its
// own empty field.
base::Expected<AppAnswers> appWizard(Asker& asker, AppAnswers answers) {
  std::vector<prompt::Question> questions;
  if (answers.Name.empty()) {
    questions.push_back({"Name", prompt::Input{"Name your app:", "", nullptr}, prompt::Required});
  }
  if (answers.Description.empty()) {
    questions.push_back(
        {"Description", prompt::Input{"Provide a short description for your app:", "", nullptr}});
  }
  // Selecting from the list fills LibraryName and leaves LibraryKey empty, so the caller has to
  // test both.
  if (answers.LibraryKey.empty()) {
    std::vector<std::string> names;
    for (const manifest::Library& lib : manifest::SupportedLibraries) names.emplace_back(lib.Name);
    // The Docker entry is no supported library; it is added last, and its name is what
    // askAfterFolder compares with.
    names.emplace_back(dockerfileLibraryName);
    questions.push_back(
        {"LibraryName", prompt::Select{"Select which app library you are using:", names, ""}});
  }
  BASE_TRY(AskSet(asker, questions,
                  {{"Name", &answers.Name},
                   {"Description", &answers.Description},
                   {"LibraryName", &answers.LibraryName}}));
  return answers;
}

base::Expected<PythonAnswers> pythonWizard(Asker& asker, std::string_view library_name,
                                           PythonAnswers answers, const std::string& app_dir) {
  auto lib = manifest::GetLibraryByName(library_name);
  if (!lib) return base::Fail(manifest::ErrUnsupportedLibrary);
  // Whatever library the input held is replaced by the one found by name, so its key and port
  // agree.
  answers.Library = *lib;
  std::vector<prompt::Question> questions;
  if (answers.AppFile.empty()) {
    // Each path question has three helpers: one suggests while typing, one checks the answer, one
    // turns it into the form to store. The last relies on the check having passed.
    questions.push_back({"AppFile",
                         prompt::Input{"Provide the path to your app:", "app.py",
                                       [app_dir](const std::string& t) {
                                         return suggestFilePath(t, ".py", app_dir);
                                       }},
                         validateFileAnswer(".py", app_dir), storedPath(app_dir)});
  }
  if (answers.RequirementsFile.empty()) {
    questions.push_back(
        {"RequirementsFile",
         prompt::Input{
             "Provide the path to your requirements file:", "requirements.txt",
             [app_dir](const std::string& t) { return suggestFilePath(t, ".txt", app_dir); }},
         validateFileAnswer(".txt", app_dir), storedPath(app_dir)});
  }
  BASE_TRY(
      AskSet(asker, questions,
             {{"AppFile", &answers.AppFile}, {"RequirementsFile", &answers.RequirementsFile}}));
  return answers;
}

base::Expected<DockerAnswers> dockerWizard(Asker& asker, DockerAnswers answers,
                                           const std::string& app_dir) {
  std::vector<prompt::Question> questions;
  if (answers.Dockerfile.empty()) {
    questions.push_back(
        {"Dockerfile",
         prompt::Input{"Select the Dockerfile", "Dockerfile",
                       [app_dir](const std::string& t) { return suggestFilePath(t, "", app_dir); }},
         validateFileAnswer("", app_dir), storedPath(app_dir)});
  }
  if (answers.Context.empty()) {
    questions.push_back(
        {"Context",
         prompt::Input{"Select the Docker build context folder", ".",
                       [app_dir](const std::string& t) { return suggestFolder(t, app_dir); }},
         validateBuildContext(app_dir), storedPath(app_dir)});
  }
  // Zero stands for a port not given. The typed text is stored into the numeric field, so it must
  // pass validatePort first.
  if (answers.Port == 0) {
    questions.push_back({"Port",
                         prompt::Input{"Select the port number of your app", "8000", nullptr},
                         validatePort});
  }
  BASE_TRY(AskSet(asker, questions,
                  {{"Dockerfile", &answers.Dockerfile},
                   {"Context", &answers.Context},
                   {"Port", &answers.Port}}));
  return answers;
}

std::vector<std::string> suggestFilePath(const std::string& typed, std::string_view extension,
                                         const std::string& app_dir) {
  return suggest(typed, extension, false, app_dir);
}

std::vector<std::string> suggestFolder(const std::string& typed, const std::string& app_dir) {
  return suggest(typed, "", true, app_dir);
}

// Returns the path relative to the app folder, comparing the cleaned spellings first. With app_dir
// "/w", "src/../app.py" gives "app.py", "/w" gives "." and "../x" becomes "/x", which is not below
// it.
base::Expected<std::string> pathInAppDir(const std::string& app_dir, std::string_view path) {
  std::string base = fsutil::CleanPath(app_dir);
  std::string full = path.starts_with("/") ? fsutil::CleanPath(path) : fsutil::JoinPath(base, path);
  if (auto below = Below(base, full)) return *below;
  // The folder or the path may be spelt through a symbolic link ($PWD
  // against the working directory the system reports).
  std::error_code ec_base, ec_full;
  // weakly_canonical resolves links in the part that exists and accepts a missing rest, so a file
  // not yet written can be placed too. An error on either side leaves the path outside.
  std::string real_base = std::filesystem::weakly_canonical(base, ec_base).string();
  std::string real_full = std::filesystem::weakly_canonical(full, ec_full).string();
  if (!ec_base && !ec_full) {
    if (auto below = Below(fsutil::CleanPath(real_base), fsutil::CleanPath(real_full))) {
      return *below;
    }
  }
  return base::Fail(ErrPathOutsideAppDir);
}

prompt::Answer cleanPath(const prompt::Answer& answer) {
  return fsutil::CleanPath(prompt::AnswerText(answer));
}

prompt::Validator validateFileExtension(std::string extension) {
  return [extension](const prompt::Answer& answer) -> base::Expected<void> {
    BASE_TRY(prompt::Required(answer));
    // Without an extension, as for the Dockerfile, any answer that is not empty will do.
    if (extension.empty()) return {};
    // The comparison is exact, so "app.PY" is refused where ".py" is wanted.
    if (Extension(prompt::AnswerText(answer)) != extension) {
      return base::Fail(base::Format("input must be a %s file", extension));
    }
    return {};
  };
}

prompt::Validator validateBuildContext(std::string app_dir) {
  return [app_dir = std::move(app_dir)](const prompt::Answer& answer) -> base::Expected<void> {
    const std::string* text = std::get_if<std::string>(&answer);
    if (text == nullptr) return base::Fail(ErrNotString);
    // Has to come before the status call below, which dereferences the result of pathInAppDir
    // without testing it.
    BASE_TRY(CheckInAppDir(app_dir, answer));
    BASE_ASSIGN_OR_RETURN(auto st,
                          files::Stat(fsutil::JoinPath(app_dir, *pathInAppDir(app_dir, *text))));
    // A missing folder has already failed in Stat with its own error; this refuses a path that
    // exists but is something else.
    if (!S_ISDIR(st.st_mode)) return base::Fail(ErrMustBeDirectory);
    return {};
  };
}

base::Expected<void> validatePort(const prompt::Answer& answer) {
  const std::string* text = std::get_if<std::string>(&answer);
  if (text == nullptr) return base::Fail(ErrPortInvalidValue);
  uint64_t value = 0;
  // Parsing as unsigned takes digits only: "8000" passes, "-1" and " 80" fail at once, and "80a"
  // leaves the end pointer on the "a". A number too large for 64 bits sets the error code.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The answer is stored as a signed number: beyond its range it is no port.
  if (text->empty() || ec != std::errc() || end != text->data() + text->size() ||
      value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return base::Fail(ErrPortMustBeNumber);
  }
  return {};
}

}  // namespace quorvel::wizard
