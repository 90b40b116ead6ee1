/*
 * Drives the init questions with a scripted asker in place of the terminal and checks the
 * manifest, or the error, that comes back. A script holds answers and errors in the order they are
 * used up: after a refused answer, the next step answers the same question. The asker keeps the
 * question texts in `asked` and the error texts of refused answers in `refusals`, so a test can
 * compare both lists whole. The tests work in a temporary folder that is also the working
 * directory, with the program's output captured. The later tests call the path, completion and
 * validator functions directly.
 */
#include "internal/wizard/wizard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "internal/output/output.h"
#include "internal/wizard/scripted_asker.h"
#include "testutil/testutil.h"

namespace quorvel::wizard {
namespace {

using Script = std::vector<ScriptedAsker::Step>;
using manifest::LibraryMarimo;
using manifest::LibraryStreamlit;

// Compared with the whole captured output, so a run that asks questions must print this text and
// nothing else through the output module. A run with nothing to ask must print nothing.
const char kGreeting[] =
    "Hi there, welcome to Quorvel.\nWe're happy you're here!\n"
    "Let's get started by entering basic information about your app.\n";

// Gives each test a temporary folder as its working directory, so that relative folders in a
// RunInput, such as "new/app", land inside it. The working directory and the output target belong
// to the whole process, so both must be put back after each test.
class WizardTest : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal, and GoogleTest then skips the test body, so no test creates its
  // files in the directory the test program was started from.
  void SetUp() override {
    output::SetOutput(out_.get());
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // Runs before the members are destroyed: output must stop pointing at out_ while that object
  // still exists, and the process must have left dir_ by then.
  void TearDown() override {
    output::SetOutput(stdout);
    ASSERT_EQ(chdir(old_cwd_), 0);
  }
  testutil::TempDir dir_;
  testutil::CapturedFile out_;
  char old_cwd_[4096];
};

// The asker has no script, so no answer is at hand if a question comes up. The folder is named but
// must stay uncreated, because a run without questions leaves the disk alone. The empty
// description alone does not start the questions either. Blanks and tabs around the paths are
// dropped, and the port left at 0 becomes 80 for Streamlit.
TEST_F(WizardTest, EveryAnswerGivenAsksNothing) {
  ScriptedAsker asker;
  RunInput in{dir_ / "not-created",
              {"App", "", "streamlit", "Streamlit"},
              {LibraryStreamlit, " \tsrc/app.py ", "\treqs.txt"},
              {}};
  auto m = wizard::Run(asker, in);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_TRUE(asker.asked.empty());
  EXPECT_EQ(out_.Text(), "");
  EXPECT_FALSE(testutil::Exists(dir_ / "not-created"));
  ASSERT_TRUE(m->Python);
  EXPECT_EQ(*m->Python, (manifest::Python{LibraryStreamlit, "", "src/app.py", "reqs.txt"}));
  EXPECT_FALSE(m->Docker);
  EXPECT_EQ(m->App, manifest::NewApp("App", "", 80));

  // Docker settings given in full, port included.
  RunInput docker{dir_.path(), {"App", "d", "dockerfile", ""}, {}, {"Dockerfile", ".", 8080}};
  // The same asker is used again, so the empty `asked` below covers both runs.
  m = wizard::Run(asker, docker);
  ASSERT_TRUE(m);
  EXPECT_TRUE(asker.asked.empty());
  EXPECT_FALSE(m->Python);
  EXPECT_EQ(*m->Docker, (manifest::Docker{"Dockerfile", "."}));
  // The port was given among the Docker answers but ends up on the app, as manifest::Docker has
  // only the Dockerfile and the context here.
  EXPECT_EQ(m->App.Port, 8080u);
}

// A Docker port of 0 counts as not given. That one gap is enough to bring up the greeting and the
// folder question first, then the port question, whose empty answer gives the default 8000.
TEST_F(WizardTest, DockerPortLeftOpenIsAskedAfterTheFolder) {
  ScriptedAsker asker({true, std::string("")});
  RunInput in{"", {"App", "d", "dockerfile", ""}, {}, {"Dockerfile", ".", 0}};
  auto m = wizard::Run(asker, in);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(out_.Text(), kGreeting);
  ASSERT_EQ(asker.asked.size(), 2u);
  // An empty folder means the working directory, which exists.
  std::unique_ptr<char, decltype(&std::free)> cwd(get_current_dir_name(), &std::free);
  // The expected text needs the absolute path, although the input's folder was empty.
  // get_current_dir_name allocates its result with malloc, hence std::free as the deleter of
  // `cwd`.
  EXPECT_EQ(asker.asked[0],
            "Use the existing folder " + std::string(cwd.get()) + " for your app? (default: yes)");
  EXPECT_EQ(asker.asked[1], "Select the port number of your app");
  EXPECT_EQ(m->App.Port, 8000u);
  EXPECT_FALSE(m->Python);
}

// Eight steps answer six questions, since two are refused: the empty name is followed by "My app",
// and "main.PY" by "./src/../app.py". The last empty answer takes the default "requirements.txt".
TEST_F(WizardTest, PythonAppThroughTheQuestions) {
  ScriptedAsker asker({true, std::string(""), std::string("My app"), std::string(""),
                       std::string("Marimo"), std::string("main.PY"),
                       std::string("./src/../app.py"), std::string("")});
  // Neither "new" nor "new/app" exists, so one yes has to create both levels.
  RunInput in{"new/app", {}, {}, {}};
  auto m = wizard::Run(asker, in);
  ASSERT_TRUE(m) << m.error().text();
  std::vector<std::string> want = {
      "Create new folder '" + dir_.path() + "/new/app'? (default: yes)",
      "Name your app:",
      "Provide a short description for your app:",
      "Select which app library you are using:",
      "Provide the path to your app:",
      "Provide the path to your requirements file:",
  };
  EXPECT_EQ(asker.asked, want);
  // An empty name is refused, an empty description is not; the wrong
  // extension is refused; the path is cleaned.
  EXPECT_EQ(asker.refusals,
            (std::vector<std::string>{"value is required", "input must be a .py file"}));
  EXPECT_TRUE(testutil::Exists(dir_ / "new/app"));
  EXPECT_EQ(*m->Python, (manifest::Python{LibraryMarimo, "", "app.py", "requirements.txt"}));
  EXPECT_EQ(m->App, manifest::NewApp("My app", "", 8000));
  // The library question offers the libraries in table order, then Dockerfile.
  auto* select = std::get_if<prompt::Select>(&asker.prompts[4]);
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->options, (std::vector<std::string>{"Streamlit", "Plotly-dash", "Marimo",
                                                       "Panel", "Quorvel", "Dockerfile"}));
}

// Twelve steps with five refusals. The build context refuses "file" and "missing" before "."
// passes; the port refuses "80a", "-1" and 9223372036854775808, which is one more than an int64_t
// can hold. "08000" is read as decimal 8000 in spite of its leading zero.
TEST_F(WizardTest, ChoosingDockerfileLeadsToTheDockerQuestions) {
  // The file must exist, or the answer "file" would be refused by the failing stat, as "missing"
  // is, and not for being no directory.
  testutil::WriteFile(dir_ / "file", "");
  ScriptedAsker asker({true, std::string("App"), std::string("desc"), std::string("Dockerfile"),
                       std::string("./docker//Dockerfile"), std::string("file"),
                       std::string("missing"), std::string("."), std::string("80a"),
                       std::string("-1"), std::string("9223372036854775808"),
                       std::string("08000")});
  auto m = wizard::Run(asker, RunInput{dir_.path(), {}, {}, {}});
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(asker.refusals,
            (std::vector<std::string>{"file must be a directory",
                                      "stat " + dir_.path() + "/missing: no such file or directory",
                                      "must be a number", "must be a number", "must be a number"}));
  EXPECT_FALSE(m->Python);
  EXPECT_EQ(*m->Docker, (manifest::Docker{"docker/Dockerfile", "."}));
  EXPECT_EQ(m->App, manifest::NewApp("App", "desc", 8000));
}

TEST_F(WizardTest, StopsAndFailures) {
  testutil::WriteFile(dir_ / "plain-file", "");
  // One run per row, with all other answers left empty. `want` is matched by base::Is, so the
  // error's identity counts and not its wording; only rows with a null `want` compare the text.
  struct Case {
    std::string name, folder;
    Script script;
    const base::Error* want;  // null: a failure of its own text
    std::string want_text;
  } cases[] = {
      {"no at the create question", "fresh", {false}, &ErrStopInit, ""},
      {"interrupt at the folder", "fresh", {prompt::ErrInterrupt}, &ErrStopInit, ""},
      {"no for a regular file in the way", "plain-file", {false}, &ErrStopInit, ""},
      {"interrupt at the name", ".", {true, prompt::ErrInterrupt}, &ErrStopInit, ""},
      {"no terminal at the folder", "fresh", {prompt::ErrNotTerminal}, &prompt::ErrNotTerminal, ""},
      {"no terminal at the app set",
       ".",
       {true, prompt::ErrNotTerminal},
       &prompt::ErrNotTerminal,
       ""},
      // Another failure in the app set leaves the library unchosen.
      {"other failure at the app set",
       ".",
       {true, base::Error::New("boom")},
       &manifest::ErrUnsupportedLibrary,
       ""},
      {"other failure at the folder", "fresh", {base::Error::New("boom")}, nullptr, "boom"},
      // The system's message in lower case, as every error text.
      {"a folder that cannot be created",
       "/proc/qv-no-such-folder",
       {true},
       nullptr,
       "mkdir /proc/qv-no-such-folder: no such file or directory"},
  };
  for (const Case& c : cases) {
    ScriptedAsker asker(c.script);
    auto m = wizard::Run(asker, RunInput{c.folder, {}, {}, {}});
    ASSERT_FALSE(m) << c.name;
    if (c.want) {
      EXPECT_TRUE(base::Is(m.error(), *c.want)) << c.name << ": " << m.error().text();
    } else {
      EXPECT_EQ(m.error().text(), c.want_text) << c.name;
    }
    // Holds for each row, including those that use another folder. It also means the next row
    // again starts without "fresh", so its create question comes up.
    EXPECT_FALSE(testutil::Exists(dir_ / "fresh")) << c.name;
  }
  // A regular file is taken as existing: the question is the existing folder's.
  ScriptedAsker asker({false});
  (void)wizard::Run(asker, RunInput{"plain-file", {}, {}, {}});
  EXPECT_EQ(asker.asked[0],
            "Use the existing folder " + dir_.path() + "/plain-file for your app? (default: yes)");
}

TEST_F(WizardTest, FlagsSkipTheirQuestions) {
  // A library key given by flag: no library question; the Python branch from its name.
  ScriptedAsker asker({true, std::string(""), std::string("")});
  // The description is empty here as in EveryAnswerGivenAsksNothing, but there it was not asked.
  // The missing requirements file is what starts the questions, and once they run, the empty
  // description is asked too.
  RunInput in{".", {"App", "", "marimo", "Marimo"}, {LibraryMarimo, "app.py", ""}, {}};
  auto m = wizard::Run(asker, in);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(asker.asked.size(), 3u);  // folder, description, requirements
  EXPECT_EQ(asker.asked[2], "Provide the path to your requirements file:");
  EXPECT_EQ(m->Python->RequirementsFile, "requirements.txt");
}

// Candidates come back sorted by name, with files and folders mixed, and keep the form of the
// typed text: relative text gives relative candidates, absolute text absolute ones.
TEST_F(WizardTest, Completion) {
  mkdir((dir_ / "app").c_str(), 0755);
  mkdir((dir_ / "app/pkg").c_str(), 0755);
  testutil::WriteFile(dir_ / "app/main.py", "");
  testutil::WriteFile(dir_ / "app/notes.txt", "");
  testutil::WriteFile(dir_ / "app/x.py.txt", "");
  // The link's target does not exist. Its name ends in ".py", yet it must not be offered as a file
  // below.
  symlink("gone", (dir_ / "app/dangling.py").c_str());
  using V = std::vector<std::string>;
  const std::string wd = dir_.path();
  // "x.py.txt" is missing from this list because only the end of a name counts as its extension;
  // it appears with ".txt" on the next check.
  EXPECT_EQ(suggestFilePath("app/", ".py", wd), (V{"app/main.py", "app/pkg/"}));
  EXPECT_EQ(suggestFilePath("app/", ".txt", wd), (V{"app/notes.txt", "app/pkg/", "app/x.py.txt"}));
  EXPECT_EQ(suggestFilePath("app/", "", wd), (V{"app/pkg/"}));
  EXPECT_EQ(suggestFolder("ap", wd), (V{"app/"}));
  EXPECT_EQ(suggestFilePath("app/[", ".py", wd), V{});
  EXPECT_EQ(suggestFilePath(dir_ / "app/m", ".py", wd), (V{dir_ / "app/main.py"}));

  // Paths are the app folder's, whatever the working directory: nothing
  // outside it is offered, and its name's pattern characters are its own.
  const std::string app = dir_ / "app";
  EXPECT_EQ(suggestFilePath("", ".py", app), (V{"main.py", "pkg/"}));
  EXPECT_EQ(suggestFolder("", app), (V{"pkg/"}));
  // The typed path leaves the folder and comes back into it, so it is allowed, but the candidate
  // is given in its short form from the folder. "../" alone stays outside and offers nothing.
  EXPECT_EQ(suggestFilePath("../app/m", ".py", app), (V{"main.py"}));
  EXPECT_EQ(suggestFilePath("../", "", app), V{});
  mkdir((dir_ / "a[1]*").c_str(), 0755);
  mkdir((dir_ / "a[1]*/sub").c_str(), 0755);
  // Read as a pattern, "a[1]*" would match names that begin with "a1" and not this folder itself,
  // so "sub/" is found only if the folder's name is taken literally.
  EXPECT_EQ(suggestFolder("s", dir_ / "a[1]*"), (V{"sub/"}));
}

// None of the files named here is created, so a path need not exist to be stored.
// "src/../../app/x.py" steps out of the folder and back in, and gives "x.py". "apple/main.py" lies
// beside "app" and merely shares its first letters, which a plain comparison of prefixes would
// wrongly take for inside.
TEST_F(WizardTest, PathsAreTheAppFolders) {
  const std::string app = dir_ / "app";
  mkdir(app.c_str(), 0755);
  struct Case {
    std::string path;
    std::optional<std::string> want;  // none: outside
  } cases[] = {
      {"main.py", "main.py"},
      {"./src//main.py", "src/main.py"},
      {app + "/src/main.py", "src/main.py"},
      {app, "."},
      {".", "."},
      {"src/../../app/x.py", "x.py"},
      {"..", std::nullopt},
      {"../other/main.py", std::nullopt},
      {dir_ / "apple/main.py", std::nullopt},
      {"/etc/passwd", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = pathInAppDir(app, c.path);
    if (c.want) {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, *c.want) << c.path;
    } else {
      EXPECT_TRUE(!got && base::Is(got.error(), ErrPathOutsideAppDir)) << c.path;
    }
  }
  // The folder reached through a link, as $PWD may name it.
  ASSERT_EQ(symlink(app.c_str(), (dir_ / "link").c_str()), 0);
  // The link is tried on both sides: first in the path, then as the app folder. value_or turns an
  // error into the text "outside", so a failure shows as a plain mismatch.
  EXPECT_EQ(pathInAppDir(app, dir_ / "link/main.py").value_or("outside"), "main.py");
  EXPECT_EQ(pathInAppDir(dir_ / "link", app + "/main.py").value_or("outside"), "main.py");
}

// The run starts one level above the app folder, which tells the two bases apart. The context
// answer "dockapp" exists from the working directory but not inside the folder, so it must be
// refused by stat. "../ctx" is refused as outside, and "ctx" passes. The accepted Dockerfile path
// is absolute and is stored as "docker/Dockerfile".
TEST_F(WizardTest, PathAnswersAreStoredRelativeToTheAppFolder) {
  // The working directory is not the app folder: answers are the folder's.
  const std::string app = dir_ / "dockapp";
  mkdir(app.c_str(), 0755);
  mkdir((app + "/ctx").c_str(), 0755);
  ScriptedAsker asker({true, std::string("App"), std::string(""), std::string("Dockerfile"),
                       dir_ / "Dockerfile", app + "/docker/Dockerfile", std::string("dockapp"),
                       std::string("../ctx"), std::string("ctx"), std::string("80")});
  auto m = wizard::Run(asker, RunInput{"dockapp", {}, {}, {}});
  ASSERT_TRUE(m) << m.error().text();
  const std::string outside = "path is outside the app folder " + app;
  EXPECT_EQ(asker.refusals,
            (std::vector<std::string>{
                outside, "stat " + app + "/dockapp: no such file or directory", outside}));
  EXPECT_EQ(*m->Docker, (manifest::Docker{"docker/Dockerfile", "ctx"}));

  // The same rule in the Python branch: the absolute path beside the folder is refused, the one
  // within it is cut down to "main.py".
  ScriptedAsker py({true, std::string("App"), std::string(""), std::string("Streamlit"),
                    dir_ / "main.py", app + "/main.py", std::string("")});
  m = wizard::Run(py, RunInput{app, {}, {}, {}});
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(py.refusals, std::vector<std::string>{outside});
  EXPECT_EQ(m->Python->AppFile, "main.py");
}

// Only folders made by the run may go. "kept" is there beforehand, so removal has to end at
// "kept/deep", the topmost one created.
TEST_F(WizardTest, AStopRemovesTheFoldersItCreated) {
  mkdir((dir_ / "kept").c_str(), 0755);
  // Ctrl-C (or Ctrl-D) at the name, after the folder was created.
  ScriptedAsker asker({true, prompt::ErrInterrupt});
  auto m = wizard::Run(asker, RunInput{"kept/deep/new/folder", {}, {}, {}});
  ASSERT_FALSE(m);
  EXPECT_TRUE(base::Is(m.error(), ErrStopInit));
  EXPECT_FALSE(testutil::Exists(dir_ / "kept/deep"));
  EXPECT_TRUE(testutil::Exists(dir_ / "kept"));

  // Another failure after the folder step removes them too; a created folder
  // that is no longer empty stays, and so do the ones above it.
  struct FillingAsker : ScriptedAsker {
    using ScriptedAsker::ScriptedAsker;
    std::string folder;
    // Puts a file into the folder before handing the questions on. This needs the folder to exist
    // already, so it relies on the folder question being settled before the first Ask.
    base::Expected<void> Ask(const std::vector<prompt::Question>& q, const prompt::Fields& f,
                             const prompt::Options& o) override {
      testutil::WriteFile(folder + "/made-meanwhile", "");
      return ScriptedAsker::Ask(q, f, o);
    }
  } filling({true, prompt::ErrInterrupt});
  filling.folder = dir_ / "kept/a/b";
  // The run creates "a", "b" and "c". On the interrupt, "c" is empty and goes, while "b" holds the
  // new file and stays, and with it "a".
  m = wizard::Run(filling, RunInput{"kept/a/b/c", {}, {}, {}});
  ASSERT_FALSE(m);
  EXPECT_FALSE(testutil::Exists(dir_ / "kept/a/b/c"));
  EXPECT_TRUE(testutil::Exists(dir_ / "kept/a/b/made-meanwhile"));
}

// An empty path cleans to ".", not to an empty text. The extension check is case-sensitive and
// looks at the last part of the path alone: "dir.py/main" fails, "dir.v2/main.py" passes.
TEST_F(WizardTest, CleanPathAndValidators) {
  EXPECT_EQ(prompt::AnswerText(cleanPath(std::string("./app.py"))), "app.py");
  EXPECT_EQ(prompt::AnswerText(cleanPath(std::string("a//b/../c/"))), "a/c");
  EXPECT_EQ(prompt::AnswerText(cleanPath(std::string(""))), ".");
  auto py = validateFileExtension(".py");
  EXPECT_TRUE(py(std::string("main.py")));
  EXPECT_TRUE(py(std::string("dir.v2/main.py")));
  for (std::string bad : {"main.PY", "main.py.txt", "", "py", "dir.py/main"}) {
    EXPECT_FALSE(py(bad)) << bad;
  }
  // This is the largest int64_t value. One more is refused in
  // ChoosingDockerfileLeadsToTheDockerQuestions.
  EXPECT_TRUE(validatePort(std::string("9223372036854775807")));
  // An answer that is a bool and not text gets a different error from each check.
  EXPECT_TRUE(base::Is(validatePort(true).error(), ErrPortInvalidValue));
  EXPECT_TRUE(base::Is(validateBuildContext(dir_.path())(true).error(), ErrNotString));
}

}  // namespace
}  // namespace quorvel::wizard
