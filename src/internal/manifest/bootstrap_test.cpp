/*
 * Runs Manifest::BootstrapFiles on temporary folders and checks what ends up on disk and what is
 * printed. A typical test plants files or links, starts a CapturedOutput, makes the call, then
 * compares Tree's listing and the captured text with exact expectations. The capture redirects the
 * output module's shared stream, so it must exist before the call whose messages are checked.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "assets/assets.h"
#include "internal/manifest/manifest.h"
#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::manifest {
namespace {

// Collects what the output helpers print.
class CapturedOutput {
 public:
  // The member file_ is built before this body runs and destroyed after the destructor's body, so
  // the output module is never left pointing at a destroyed file.
  CapturedOutput() { output::SetOutput(file_.get()); }
  ~CapturedOutput() { output::SetOutput(nullptr); }
  std::string Text() const { return file_.Text(); }

 private:
  testutil::CapturedFile file_;
};

// Every file below dir (relative name to content); links are listed as "->".
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string rel = std::filesystem::relative(e.path(), dir).string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be listed with its target's content. Folders get no entry.
    if (e.is_symlink()) {
      files[rel] = "->";
    } else if (e.is_regular_file()) {
      files[rel] = testutil::ReadFile(e.path().string());
    }
  }
  return files;
}

std::string Cover() {
  return std::string(assets::Image().ReadFile(assets::kPlaceholderCoverName).value());
}

Manifest PythonManifest(Library lib, std::string app_file = "app.py") {
  return Manifest{NewApp("My App", "", lib.Port),
                  Python{lib, "3.11", std::move(app_file), "requirements.txt"}};
}

// Python is left empty on purpose, since BootstrapFiles looks at it first and would never reach
// Docker otherwise.
Manifest DockerManifest(uint64_t port) {
  return Manifest{NewApp("My App", "", port), std::nullopt, Docker{"Dockerfile", "."}};
}

// The comment constant ends in a line break and the lines are joined with another, which gives the
// empty line before .env. Nothing follows the last entry, not even a line break.
constexpr char kIgnore[] = "# added by quorvel init\n\n.env";

TEST(BootstrapFilesTest, WritesTheFilesOfEachFramework) {
  struct Case {
    Manifest manifest;
    std::map<std::string, std::string> want;  // besides .gitignore, cover and manifest
  } cases[] = {
      {PythonManifest(LibraryStreamlit), {{"app.py", ""}, {"requirements.txt", "streamlit\n"}}},
      {PythonManifest(LibraryPlotlyDash),
       {{"app.py", ""}, {"requirements.txt", "dash\ngunicorn\n"}}},
      {PythonManifest(LibraryMarimo), {{"app.py", ""}, {"requirements.txt", "marimo\n"}}},
      {PythonManifest(LibraryPanel),
       {{"app.py", std::string(LibraryPanel.DefaultAppFile())}, {"requirements.txt", "panel\n"}}},
      {PythonManifest(LibraryQuorvel),
       {{"app.py", std::string(LibraryQuorvel.DefaultAppFile())},
        {"requirements.txt", "quorvel\n"}}},
      {DockerManifest(8080),
       {{"Dockerfile",
         "FROM python:3.11-slim\nEXPOSE 8080\n\nCOPY requirements.txt /app/requirements.txt\n"
         "RUN pip install -r /app/requirements.txt\n\nCOPY app.py /app/app.py\n\n"
         "CMD [\"streamlit\", \"run\", \"/app/app.py\", \"--server.port\", \"8080\"]"},
        {"requirements.txt", "streamlit\n"}}},
  };
  for (auto& c : cases) {
    testutil::TempDir dir;
    CapturedOutput out;
    // The empty app ID means that no .app_id.txt is written and that .gitignore does not list it.
    ASSERT_TRUE(c.manifest.BootstrapFiles("", dir.path()));
    auto want = c.want;
    want[".gitignore"] = kIgnore;
    want["app_cover.jpg"] = Cover();
    want["quorvel.toml"] = c.manifest.ToTOML().value();
    auto got = Tree(dir.path());
    // The example app is recognised by its heading alone and then dropped from the listing, so
    // that the comparison below can still demand an exact match of all other files.
    if (c.manifest.Docker) {
      ASSERT_TRUE(got.count("app.py"));
      EXPECT_NE(got["app.py"].find("Your app built from a Dockerfile is running!"),
                std::string::npos);
      got.erase("app.py");
    }
    EXPECT_EQ(got, want) << c.manifest.App.Port;
    // Nothing existed in the fresh folder, so there is no skipping message.
    EXPECT_EQ(out.Text(), "");
  }
  EXPECT_NE(LibraryQuorvel.DefaultAppFile().find("\nappdef = MyApp\n"), std::string::npos);
}

TEST(BootstrapFilesTest, KeepsExistingFilesAndAppendsWhatIsMissing) {
  struct Case {
    const char* name;
    Library library;
    // In the second case both names are looked up in the original "numpy", which lacks a final
    // line break. So "\ndash\n" and "\ngunicorn\n" are appended, leaving an empty line between
    // them. In the third case "dash" is found inside "plotly-dash" and only "gunicorn\n" is added.
    std::map<std::string, std::string> before, after;
  } cases[] = {
      {"gitignore gets an empty line before the comment",
       LibraryStreamlit,
       {{".gitignore", "node_modules\n"}},
       {{".gitignore", std::string("node_modules\n\n") + kIgnore}}},
      {"each appended requirement gets its own line break",
       LibraryPlotlyDash,
       {{"requirements.txt", "numpy"}},
       {{"requirements.txt", "numpy\ndash\n\ngunicorn\n"}}},
      {"a requirement counts as present inside another name",
       LibraryPlotlyDash,
       {{"requirements.txt", "plotly-dash\n"}},
       {{"requirements.txt", "plotly-dash\ngunicorn\n"}}},
      {"existing app file, cover and manifest are kept",
       LibraryQuorvel,
       {{"app.py", "mine"}, {"app_cover.jpg", "jpeg"}, {"quorvel.toml", "name = \"old\""}},
       {{"app.py", "mine"}, {"app_cover.jpg", "jpeg"}, {"quorvel.toml", "name = \"old\""}}},
  };
  for (const auto& c : cases) {
    testutil::TempDir dir;
    for (const auto& [name, content] : c.before) testutil::WriteFile(dir / name, content);
    CapturedOutput out;
    ASSERT_TRUE(PythonManifest(c.library).BootstrapFiles("", dir.path())) << c.name;
    auto got = Tree(dir.path());
    // Only the files named in the case are compared; the others that the call creates are ignored
    // here.
    for (const auto& [name, content] : c.after) EXPECT_EQ(got[name], content) << c.name;
    std::string skipped;
    // The names stand in the order in which BootstrapFiles reaches them: app file, cover,
    // manifest. Additions to .gitignore and requirements.txt print nothing, so they have no place
    // here.
    for (const char* name : {"app.py", "app_cover.jpg", "quorvel.toml"}) {
      if (c.before.count(name)) {
        skipped += "Skipping creation of \"" + (dir / name) + "\"; it already exists\n";
      }
    }
    EXPECT_EQ(out.Text(), skipped) << c.name;
  }
}

// The Docker step stops at the existing Dockerfile before it writes app.py or requirements.txt.
// BootstrapFiles turns that one error into a notice and goes on, so the cover and the manifest
// still appear.
TEST(BootstrapFilesTest, DockerfileThatExistsSkipsTheExampleApp) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "Dockerfile", "FROM scratch\n");
  CapturedOutput out;
  ASSERT_TRUE(DockerManifest(80).BootstrapFiles("", dir.path()));
  auto got = Tree(dir.path());
  EXPECT_EQ(got.count("app.py") + got.count("requirements.txt"), 0u);
  EXPECT_EQ(got["Dockerfile"], "FROM scratch\n");
  EXPECT_EQ(got["app_cover.jpg"], Cover());
  EXPECT_TRUE(got.count("quorvel.toml"));
  EXPECT_EQ(out.Text(),
            "\x1b[1;36mSkipping Dockerfile bootstrapping\x1b[0m\nA Dockerfile already "
            "exists at \"" +
                (dir / "Dockerfile") +
                "\", so Quorvel CLI will not bootstrap an example Dockerfile app.\n");
}

// The framework is chosen only after .gitignore has been written, so that file remains although
// the call fails; the cover and the manifest come later and are absent.
TEST(BootstrapFilesTest, WithoutFrameworkStopsAfterGitIgnore) {
  testutil::TempDir dir;
  Manifest m{NewApp("x", "", 1)};
  auto got = m.BootstrapFiles("", dir.path());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().same_as(ErrNoLibraryBootstrapped));
  EXPECT_EQ(Tree(dir.path()), (std::map<std::string, std::string>{{".gitignore", kIgnore}}));
}

TEST(BootstrapFilesTest, ManifestThatCannotBeEncodedWritesNothing) {
  testutil::TempDir dir;
  CapturedOutput out;
  // The port is 2^64-1, above the signed 64-bit range, and encoding is expected to fail on it.
  // Encoding comes before any write, so even the ID file is missing although an ID is given.
  auto got = DockerManifest(UINT64_MAX).BootstrapFiles("id", dir.path());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().same_as(ErrEncodingManifest));
  EXPECT_TRUE(Tree(dir.path()).empty());
  EXPECT_EQ(out.Text(), "");
}

TEST(BootstrapFilesTest, AppIDIsWrittenWholeOnEachCall) {
  testutil::TempDir dir;
  Manifest m = PythonManifest(LibraryPlotlyDash);
  {
    CapturedOutput out;
    // This capture ends with its block, so the second one starts empty and holds only the messages
    // of the second call.
    ASSERT_TRUE(m.BootstrapFiles("old-id", dir.path()));
    EXPECT_EQ(out.Text(), "");
  }
  CapturedOutput out;
  ASSERT_TRUE(m.BootstrapFiles("new-id", dir.path()));
  auto got = Tree(dir.path());
  EXPECT_EQ(got[".app_id.txt"], "new-id");
  std::string ignore = std::string(kIgnore) + "\n.app_id.txt";
  // The second call finds .gitignore non-empty and appends a line break and the same block again;
  // the ID file, by contrast, is replaced.
  EXPECT_EQ(got[".gitignore"], ignore + "\n" + ignore);
  // The second call finds both names in the file and adds neither.
  EXPECT_EQ(got["requirements.txt"], "dash\ngunicorn\n");
  EXPECT_EQ(out.Text(), "Skipping creation of \"" + (dir / "app.py") +
                            "\"; it already exists\nSkipping creation of \"" +
                            (dir / "app_cover.jpg") +
                            "\"; it already exists\nSkipping creation of \"" +
                            (dir / "quorvel.toml") + "\"; it already exists\n");
}

TEST(BootstrapFilesTest, AppIDFileFailuresArePrintedByStep) {
  const std::string sorry =
      "\x1b[31m✕\x1b[0m \x1b[31mSorry! An unexpected error occurred.\x1b[0m\n";
  // The file cannot be created: the folder is missing.
  testutil::TempDir dir;
  {
    CapturedOutput out;
    // Creating the ID file is the first write, so the missing folder fails there and is reported
    // as an unexpected error.
    auto got = PythonManifest(LibraryPanel).BootstrapFiles("id", dir / "missing");
    ASSERT_FALSE(got);
    EXPECT_EQ(out.Text(), sorry + "\x1b[33mDetails: " + got.error().text() + "\n\x1b[0m");
  }
  // Something that is no file stands there: it exists, but cannot be written.
  std::filesystem::create_directory(dir / ".app_id.txt");
  // The folder at the ID path passes the existence check, so the creation step succeeds and the
  // failure comes from opening it for writing, with a different message.
  CapturedOutput out;
  auto got = PythonManifest(LibraryPanel).BootstrapFiles("id", dir.path());
  ASSERT_FALSE(got);
  EXPECT_EQ(out.Text(), "\x1b[31m✕\x1b[0m \x1b[31mCould not open \"" + (dir / ".app_id.txt") +
                            "\"\x1b[0m\n\x1b[33mDetails: " + got.error().text() + "\n\x1b[0m");
  // The ID file comes before .gitignore, so a failure there leaves the latter uncreated.
  EXPECT_FALSE(testutil::Exists(dir / ".gitignore"));
}

TEST(BootstrapFilesTest, NeverWritesThroughSymbolicLinks) {
  testutil::TempDir dir, outside;
  testutil::WriteFile(outside / "target", "keep");
  std::filesystem::create_symlink(outside / "target", dir / "app.py");
  // This link dangles, yet it counts as existing because the check looks at the link and not at
  // its target. The cover is therefore skipped, and "absent" must not come into being.
  std::filesystem::create_symlink(outside / "absent", dir / "app_cover.jpg");
  CapturedOutput out;
  ASSERT_TRUE(PythonManifest(LibraryPanel).BootstrapFiles("", dir.path()));
  EXPECT_EQ(testutil::ReadFile(outside / "target"), "keep");
  EXPECT_FALSE(testutil::Exists(outside / "absent"));
  EXPECT_NE(out.Text().find("Skipping creation of \"" + (dir / "app_cover.jpg")),
            std::string::npos);

  // An appended file behind a link is refused, and so is the ID file.
  testutil::TempDir dir2;
  // The link passes the creation step as an existing entry; opening it for appending is what
  // fails, since the open refuses a final link.
  std::filesystem::create_symlink(outside / "target", dir2 / ".gitignore");
  auto ignore = PythonManifest(LibraryPanel).BootstrapFiles("", dir2.path());
  ASSERT_FALSE(ignore);
  // With this link gone, the next failure can only come from the ID file.
  std::filesystem::remove(dir2 / ".gitignore");
  std::filesystem::create_symlink(outside / "target", dir2 / ".app_id.txt");
  EXPECT_FALSE(PythonManifest(LibraryPanel).BootstrapFiles("id", dir2.path()));
  EXPECT_EQ(testutil::ReadFile(outside / "target"), "keep");
  EXPECT_NE(out.Text().find("Could not open \"" + (dir2 / ".gitignore") + "\""), std::string::npos);
}

TEST(BootstrapFilesTest, FailuresReturnTheSystemError) {
  testutil::TempDir dir;
  CapturedOutput out;
  // A missing folder on the way to the app file.
  auto missing = PythonManifest(LibraryStreamlit, "src/app.py").BootstrapFiles("", dir.path());
  ASSERT_FALSE(missing);
  // The check for app.py reports a missing entry, so creation is tried, and the text is that of
  // the failed open.
  EXPECT_EQ(missing.error().text(), "open " + (dir / "src/app.py") + ": no such file or directory");
  EXPECT_FALSE(testutil::Exists(dir / "quorvel.toml"));

  // A write that fails (here: past the file-size limit) is printed and returned,
  // so a cut-off file is never reported as written.
  testutil::TempDir dir2;
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // The default action of SIGXFSZ would end the test process; ignored, it lets the write fail with
  // an error instead.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // .gitignore takes 29 bytes and fits within 64, so the first write to fail is that of the longer
  // app file. Only the soft limit is lowered, which allows it to be raised again.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto cut = PythonManifest(LibraryPanel).BootstrapFiles("", dir2.path());
  // Limit and handler are restored before the assertions, because a failing ASSERT returns at once
  // and would leave them in force for later tests.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(cut);
  EXPECT_NE(out.Text().find("Could not write to \"" + (dir2 / "app.py") + "\""), std::string::npos);
  // The manifest is written last, so its absence shows that the failed write ended the call.
  EXPECT_FALSE(testutil::Exists(dir2 / "quorvel.toml"));
}

}  // namespace
}  // namespace quorvel::manifest
