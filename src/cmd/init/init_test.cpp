/*
 * Runs Initialize against a temporary folder, with scripted answers in place of the terminal and a
 * fake python in place of a real one. The fixture changes the PATH, the working directory and the
 * output, which are shared by the whole process, and puts them back after each test. The tests
 * then check three traces: the questions asked, the text printed and the files left on disk, among
 * them the mark that shows whether the interpreter ran. PathArgumentHandler is plain text work and
 * is tested without the fixture.
 */
#include "cmd/init/init.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/output/output.h"
#include "internal/wizard/scripted_asker.h"
#include "testutil/testutil.h"

namespace quorvel::cmd::init {
namespace {

using wizard::ScriptedAsker;

class InitializeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output::SetOutput(out_.get());
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returns.
    old_path_ = std::getenv("PATH");
    // One interpreter that leaves a mark when it runs.
    std::string bin = dir_ / "bin";
    mkdir(bin.c_str(), 0755);
    // The script calls touch by its full path, since the PATH it inherits holds nothing but this
    // bin folder.
    testutil::WriteFile(bin + "/python",
                        "#!/bin/sh\n/usr/bin/touch " + (dir_ / "ran") + "\necho 'Python 3.10.7'\n");
    chmod((bin + "/python").c_str(), 0755);
    // The PATH is replaced, not extended, so no interpreter of the machine can be found by name.
    setenv("PATH", bin.c_str(), 1);
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    mkdir((dir_ / "project").c_str(), 0755);
    // Being inside the project folder is what lets the tests use an empty AppDir for it.
    ASSERT_EQ(chdir((dir_ / "project").c_str()), 0);
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the output leaves the capture while its
    // file still exists.
    output::SetOutput(stdout);
    setenv("PATH", old_path_.c_str(), 1);
    ASSERT_EQ(chdir(old_cwd_), 0);
  }
  testutil::TempDir dir_;
  testutil::CapturedFile out_;
  std::string old_path_;
  char old_cwd_[4096];
};

TEST_F(InitializeTest, EveryFlagGivenWritesTheProjectWithoutAQuestion) {
  ScriptedAsker asker;
  // The values go by position: name, description, folder, library key, app file, requirements
  // file.
  auto m = Initialize(
      asker, {"My App", "An app", dir_ / "project", "streamlit", "main.py", "requirements.txt"});
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_TRUE(asker.asked.empty());
  // The fake prints 3.10.7; the manifest keeps major and minor only.
  EXPECT_EQ(m->Python->Version, "3.10");
  EXPECT_TRUE(testutil::Exists(dir_ / "ran"));
  // Initialize is silent when it succeeds, as the success text belongs to run.
  EXPECT_EQ(out_.Text(), "");
  auto loaded = manifest::Load(dir_ / "project/quorvel.toml");
  ASSERT_TRUE(loaded);
  // Reading the written file back must give the very manifest that was returned.
  EXPECT_EQ(*loaded, *m);
  EXPECT_TRUE(testutil::Exists(dir_ / "project/main.py"));
  EXPECT_EQ(testutil::ReadFile(dir_ / "project/requirements.txt"), "streamlit\n");
}

TEST_F(InitializeTest, RefusalsBeforeAnyQuestion) {
  testutil::WriteFile(dir_ / "project/quorvel.toml", "name = \"x\"\n");
  ScriptedAsker asker;
  // The library key is left open, which would lead to questions, so the empty `asked` at the end
  // shows that the manifest check comes before the wizard.
  auto m = Initialize(asker, {"n", "", dir_ / "project"});
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().same_as(ErrAppAlreadyInitialized));
  EXPECT_EQ(out_.Text(), "\x1b[31m✕\x1b[0m \x1b[31mAn app is already initialized in \"" +
                             (dir_ / "project") +
                             "\"\x1b[0m\n\x1b[33m💡 You can initialize an app in another folder by "
                             "specifying a\n   path in the command, like below:\n\nquorvel init "
                             "./my-app-folder\n\n\x1b[0m");
  // An empty folder is the working directory.
  m = Initialize(asker, {"n", "", ""});
  EXPECT_TRUE(m.error().same_as(ErrAppAlreadyInitialized));

  std::string other = dir_ / "other";
  // The capture keeps growing over the test, so the length so far marks where the next message
  // starts.
  size_t before = out_.Text().size();
  // Keys are matched with their case: "Streamlit" is refused although "streamlit" is supported.
  // The folder has no manifest, so the first check passes.
  m = Initialize(asker, {"n", "", other, "Streamlit"});
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().same_as(manifest::ErrUnsupportedLibrary));
  EXPECT_EQ(out_.Text().substr(before),
            "\x1b[31m✕\x1b[0m \x1b[31mUnsupported library\x1b[0m\n\x1b[33mThe specified library "
            "Streamlit is not supported. Supported libraries are streamlit, plotly, marimo, panel, "
            "and quorvel.\n\x1b[0m");
  EXPECT_TRUE(asker.asked.empty());
}

TEST_F(InitializeTest, DockerAppRunsNoInterpreter) {
  ScriptedAsker asker;
  // The two empty strings are the app file and the requirements file; then come the Dockerfile,
  // its context and the port.
  auto m =
      Initialize(asker, {"D", "", dir_ / "project", "dockerfile", "", "", "Dockerfile", ".", 8080});
  ASSERT_TRUE(m) << m.error().text();
  // Without a Python part the version is never looked up, so the mark of the fake interpreter must
  // be missing.
  EXPECT_FALSE(m->Python);
  EXPECT_FALSE(testutil::Exists(dir_ / "ran"));
  EXPECT_TRUE(testutil::Exists(dir_ / "project/Dockerfile"));
}

TEST_F(InitializeTest, StoppedWizardAndMissingFolder) {
  // The user declines the folder: printed as a wizard error, nothing written.
  ScriptedAsker no({false});
  auto m = Initialize(no, {"", "", dir_ / "fresh"});
  ASSERT_FALSE(m);
  EXPECT_TRUE(base::Is(m.error(), wizard::ErrStopInit));
  EXPECT_NE(out_.Text().find("Error running initialization wizard\x1b[0m\n\x1b[33mDetails: stop "
                             "app init"),
            std::string::npos)
      << out_.Text();
  EXPECT_FALSE(testutil::Exists(dir_ / "fresh"));

  // With every flag given the folder is not created, so writing fails.
  ScriptedAsker asker;
  m = Initialize(asker, {"A", "", dir_ / "fresh", "panel", "app.py", "req.txt"});
  ASSERT_FALSE(m);
  EXPECT_NE(out_.Text().find("Error bootstrapping files."), std::string::npos);
}

TEST_F(InitializeTest, PathFlagsAreTheAppFolders) {
  // Absolute paths inside the app folder are kept relative to it, in the
  // manifest and on disk alike, for an empty folder (the working directory)
  // as for a named one.
  mkdir((dir_ / "project/src").c_str(), 0755);
  for (std::string app_dir : {std::string(""), dir_ / "project"}) {
    // The manifest of the first pass would make the second one fail as already initialized. In the
    // first pass there is nothing to remove, which does no harm.
    std::remove((dir_ / "project/quorvel.toml").c_str());
    ScriptedAsker asker;
    // Both path flags are absolute, and in the pass with the empty folder they must be measured
    // against the working directory.
    auto m = Initialize(
        asker, {"A", "", app_dir, "panel", dir_ / "project/src/app.py", dir_ / "project/r.txt"});
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->Python->AppFile, "src/app.py");
    EXPECT_EQ(m->Python->RequirementsFile, "r.txt");
    EXPECT_TRUE(testutil::Exists(dir_ / "project/src/app.py"));
    EXPECT_NE(testutil::ReadFile(dir_ / "project/quorvel.toml").find("app_file = \"src/app.py\""),
              std::string::npos);
  }
  // Outside it, absolute or through "..", a flag is refused and nothing is
  // written, not even the ignore file.
  std::string other = dir_ / "other";
  // The folder exists and holds no manifest, so the paths are the only reason left for a refusal.
  mkdir(other.c_str(), 0755);
  struct Case {
    InitializeInput input;
    std::string want;
  } cases[] = {
      {{"A", "", other, "panel", dir_ / "app.py", "r.txt"},
       "--app-file " + (dir_ / "app.py") + ": path is outside the app folder"},
      {{"A", "", other, "panel", "app.py", "../r.txt"},
       "--requirements-file ../r.txt: path is outside the app folder"},
      {{"A", "", other, "dockerfile", "", "", "/Dockerfile", ".", 80},
       "--dockerfile /Dockerfile: path is outside the app folder"},
      {{"A", "", other, "dockerfile", "", "", "Dockerfile", "..", 80},
       "--docker-context ..: path is outside the app folder"},
  };
  for (const Case& c : cases) {
    ScriptedAsker asker;
    size_t before = out_.Text().size();
    auto m = Initialize(asker, c.input);
    ASSERT_FALSE(m) << c.want;
    // The message repeats the path as it was typed, such as ../r.txt, not a resolved form.
    EXPECT_EQ(m.error().text(), c.want);
    EXPECT_TRUE(base::Is(m.error(), wizard::ErrPathOutsideAppDir));
    // The search starts at `before`, or the message of an earlier case would satisfy it.
    EXPECT_NE(out_.Text().find("Path outside the app folder", before), std::string::npos);
    EXPECT_TRUE(asker.asked.empty());
  }
  EXPECT_FALSE(testutil::Exists(other + "/.gitignore"));
  EXPECT_FALSE(testutil::Exists(dir_ / "app.py"));
}

TEST(PathArgumentHandler, Forms) {
  struct Case {
    std::string arg, want;
  } cases[] = {
      {".", "/work"},
      {"./my-app", "/work/my-app"},
      {".\\my-app", "/work\\my-app"},
      {"my-app", "my-app"},
      {"../my-app", "../my-app"},
      {"", ""},
      {"/abs/dir", "/abs/dir"},
      {"./", "/work/"},
  };
  // All forms are resolved as text alone, so /work need not exist. "./" keeps its slash and gives
  // "/work/", and an empty argument stays empty.
  for (const Case& c : cases) EXPECT_EQ(PathArgumentHandler(c.arg, "/work"), c.want) << c.arg;
}

}  // namespace
}  // namespace quorvel::cmd::init
