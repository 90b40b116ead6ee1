/*
 * Exercises interpreter lookup and version parsing with shell scripts standing in for Python. The
 * fixture points PATH at temporary folders and captures printed notices, so lookup tests run the
 * real search, spawn and parse path. The parser is also tested alone on literal strings, without
 * the fixture.
 */
#include "internal/python/python.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::python {
namespace {

// Fake interpreters: name -> shell script body.
void Interpreter(const std::string& dir, const std::string& name, const std::string& body) {
  // The result is ignored on purpose of reuse: a folder that already exists is fine.
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/" + name;
  testutil::WriteFile(path, "#!/bin/sh\n" + body + "\n");
  // The lookup skips files without execute permission, so the script needs this to be found.
  chmod(path.c_str(), 0755);
}

class PythonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH");
    output::SetOutput(out_.get());
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a changed PATH would leak into later tests.
    setenv("PATH", old_path_.c_str(), 1);
    output::SetOutput(stdout);
  }
  void SetPath(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  testutil::TempDir dir_;
  testutil::CapturedFile out_;
  std::string old_path_;
};

TEST_F(PythonTest, TheFirstInterpreterThatExitsZeroWins) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> interpreters;
    // Which of the two it holds is decided at run time by whether the case printed anything.
    std::string want;  // version, or the notice printed
  } cases[] = {
      {"python answers",
       {{"python", "echo 'Python 3.10.2'"}, {"python3", "echo 'Python 3.12.0'"}},
       "3.10"},
      {"python fails, python3 answers",
       {{"python", "echo 'Python 3.10.2'; exit 1"}, {"python3", "echo 'Python 3.12.0'"}},
       "3.12"},
      {"only a later name", {{"python3.11", "echo 'Python 3.11.4'"}}, "3.11"},
      {"a plus", {{"python3", "echo 'Python 3.13+'"}}, "3.13"},
      {"the version on standard error only is no version",
       {{"python", "echo 'Python 3.10.2' >&2"}, {"python3", "echo 'Python 3.12.0'"}},
       "Could not parse python version '', setting Python version to '3.11' for the app.\n"},
      {"unparsable",
       {{"python", "echo 'something else'"}},
       "Could not parse python version 'something else\n', setting Python version to '3.11' for "
       "the app.\n"},
      {"none runs",
       {{"python", "exit 3"}},
       "Python interpeter not found, setting Python version to '3.11' for the app.\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A numbered folder for each case keeps the scripts of earlier cases out of the search.
    std::string bin = dir_ / ("bin" + std::to_string(n++));
    mkdir(bin.c_str(), 0755);
    for (const auto& [name, body] : c.interpreters) Interpreter(bin, name, body);
    // PATH holds no system folder from here on. The scripts still run because "#!/bin/sh" is
    // absolute and echo and exit are built into the shell.
    SetPath(bin);
    // The captured text grows across cases, so only what follows this offset belongs to the
    // current one.
    size_t before = out_.Text().size();
    std::string version = PythonVersion();
    std::string printed = out_.Text().substr(before);
    if (printed.empty()) {
      EXPECT_EQ(version, c.want) << c.name;
    } else {
      EXPECT_EQ(version, "3.11") << c.name;
      EXPECT_EQ(printed, c.want) << c.name;
    }
  }
}

TEST_F(PythonTest, ErrorsKeepTheOutput) {
  Interpreter(dir_ / "bin", "python", "echo 'Python x'");
  SetPath(dir_ / "bin");
  // A non-empty start value shows that the call replaces the text rather than appending to it.
  std::string output = "stale";
  auto v = getPythonVersion(output);
  ASSERT_FALSE(v);
  EXPECT_TRUE(base::Is(v.error(), ErrDetectPythonVersion));
  EXPECT_EQ(output, "Python x\n");
  // This folder is never created, so no name is found, and the output of the previous call must be
  // gone as well.
  SetPath(dir_ / "empty");
  v = getPythonVersion(output);
  ASSERT_FALSE(v);
  EXPECT_TRUE(base::Is(v.error(), ErrDetectPythonExecutable));
  EXPECT_EQ(output, "");
}

TEST_F(PythonTest, EmptyAndRelativePathEntriesAreNeverSearched) {
  // A project folder holding a program named python, as a cloned one may.
  std::string project = dir_ / "project";
  // touch is given by absolute path since PATH will not lead to it. Were the script run, it would
  // leave "ran" in the current folder, which is the project.
  Interpreter(project, "python", "/usr/bin/touch ran; echo 'Python 9.9'");
  Interpreter(project + "/sub", "python3", "/usr/bin/touch ran; echo 'Python 9.9'");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(project.c_str()), 0);
  // The entries are an empty one, ".", "sub" and an absolute folder that does not exist; the first
  // three would each reach a script if searched.
  SetPath(":.:sub:" + (dir_ / "nothing"));
  std::string output;
  auto v = getPythonVersion(output);
  // The old folder is restored before the result is asserted, so a failure there does not leave
  // later tests inside the project folder.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_FALSE(v) << *v;
  EXPECT_TRUE(base::Is(v.error(), ErrDetectPythonExecutable));
  // The missing marker shows that no script was even started, which the error alone would not
  // prove.
  EXPECT_FALSE(testutil::Exists(project + "/ran"));
}

TEST(ExtractPythonVersion, Patterns) {
  EXPECT_EQ(extractPythonVersion("Python 3.11.4\n").value(), "3.11");
  // The dot of both expressions is any character.
  EXPECT_EQ(extractPythonVersion("Python 3x12").value(), "3x12");
  EXPECT_EQ(extractPythonVersion("v1.2 Python 3.9").value(), "1.2");
  // A single digit has neither a second run nor the three digits that match by themselves.
  EXPECT_FALSE(extractPythonVersion("Python 3"));
  EXPECT_FALSE(extractPythonVersion("python 3.11"));
  // Digits on both sides of one character, which may be a digit itself or
  // a character of several bytes, but never a line break.
  EXPECT_EQ(extractPythonVersion("Python 311").value(), "311");
  // The literal is split because a hex escape takes in every hex digit that follows, so "\xa9" and
  // "11" must stand apart.
  EXPECT_EQ(extractPythonVersion("Python 3\xc3\xa9"
                                 "11")
                .value(),
            "3\xc3\xa9"
            "11");
  EXPECT_FALSE(extractPythonVersion("Python 3\n11"));
  EXPECT_EQ(extractPythonVersion("Python 3.1 x").value(), "3.1");
  // "12" is followed by a space and then "P", and two digits are too few to match alone, so the
  // scan moves on to "3.1".
  EXPECT_EQ(extractPythonVersion("12 Python 3.1").value(), "3.1");
  // An interpreter that prints a very long number is scanned, not recursed into.
  std::string digits(200000, '7');
  EXPECT_EQ(extractPythonVersion("Python 3." + digits).value(), "3." + digits);
  // Here the long run is followed by a space and a letter, so it matches by its length alone and,
  // coming first, is returned instead of "3.1".
  EXPECT_EQ(extractPythonVersion(digits + " Python 3.1").value(), digits);
}

}  // namespace
}  // namespace quorvel::python
