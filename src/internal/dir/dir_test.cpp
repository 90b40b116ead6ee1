/*
 * Checks the app-ID lookup on real files in temporary folders, and the messages printed for its
 * errors. AppIDExists and ReadAppID run on the same folder, so their answers are also held against
 * each other. Printed captures the output for the message tests.
 */
#include "internal/dir/dir.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "files/files.h"
#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::dir {
namespace {

// The second case has both files and expects the newer one's text with its space and newline kept;
// the last shows that an empty file still counts as present.
TEST(AppIDTest, EitherFileCounts) {
  struct Case {
    const char* name;
    const char* app_id;   // null: no .app_id.txt
    const char* tool_id;  // null: no .tool_id.txt
    bool exists;
    base::Expected<std::string> read;
  } cases[] = {
      {"neither", nullptr, nullptr, false, base::Fail(ErrAppIDNotFound)},
      {"app id kept untrimmed", " id-1\n", "tool", true, std::string(" id-1\n")},
      {"tool id only", nullptr, "tool-2", true, std::string("tool-2")},
      {"empty app id file", "", nullptr, true, std::string()},
  };
  for (const auto& c : cases) {
    testutil::TempDir dir;
    if (c.app_id) testutil::WriteFile(dir / ".app_id.txt", c.app_id);
    if (c.tool_id) testutil::WriteFile(dir / ".tool_id.txt", c.tool_id);
    auto [exists, err] = AppIDExists(dir.path());
    EXPECT_EQ(exists, c.exists) << c.name;
    EXPECT_FALSE(err) << c.name;
    auto read = ReadAppID(dir.path());
    // This must stop the test on a mismatch, because the lines below open both values or the
    // error.
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.name;
    if (read) {
      EXPECT_EQ(*read, *c.read) << c.name;
    } else {
      EXPECT_TRUE(read.error().same_as(ErrAppIDNotFound)) << c.name;
    }
  }
}

TEST(AppIDTest, OtherFailuresArePassedOn) {
  testutil::TempDir dir;
  // A file where the folder should be: examining fails with "not a directory".
  testutil::WriteFile(dir / "f", "");
  auto [exists, err] = AppIDExists(dir / "f");
  // The failure arises at the first file, which is reported as existing along with the error.
  EXPECT_TRUE(exists);
  EXPECT_TRUE(err);
  auto read = ReadAppID(dir / "f");
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().same_as(ErrAppIDNotFound));

  // A folder in place of the ID file is not read.
  std::filesystem::create_directory(dir / ".app_id.txt");
  // The entry exists, so the failure is not a missing file and the older name is not tried.
  EXPECT_FALSE(ReadAppID(dir.path()));
}

std::string Printed(const base::Error& err, std::string_view app_dir) {
  testutil::CapturedFile out;
  output::SetOutput(out.get());
  PrintReadAppIDErrors(err, app_dir);
  // The output lets go of the captured file before that file is destroyed at the end of this
  // function.
  output::SetOutput(nullptr);
  return out.Text();
}

TEST(PrintReadAppIDErrorsTest, NotFoundIsNotInitialized) {
  EXPECT_NE(
      Printed(ErrAppIDNotFound, "x").find("The selected directory \"x\" is not a quorvel app"),
      std::string::npos);
  std::string other = Printed(base::Error::New("boom"), "x");
  EXPECT_NE(other.find("An error occurred reading the app ID"), std::string::npos);
  EXPECT_NE(other.find("Details: boom"), std::string::npos);
  // Only the value itself is recognised, not a wrapped one.
  EXPECT_NE(Printed(base::Error::WrapPrefix("w", ErrAppIDNotFound), "x").find("reading the app ID"),
            std::string::npos);
  // An empty error prints nothing, so callers may pass on a result without testing it first.
  EXPECT_EQ(Printed(base::Error(), "x"), "");
}

}  // namespace
}  // namespace quorvel::dir
