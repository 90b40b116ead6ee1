/*
 * Checks ReadFile against real entries in a temporary folder: a file, a missing name, a folder and
 * a pipe, then the size cap.
 */
#include "files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testutil/testutil.h"

namespace files {
namespace {

TEST(FilesTest, ReadFileReadsOnlyRegularFilesUpToTheCap) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "f", "hello");
  EXPECT_EQ(ReadFile(dir / "f").value(), "hello");

  auto missing = ReadFile(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotExist));
  EXPECT_EQ(missing.error().text(), "open " + (dir / "none") + ": no such file or directory");

  // A folder can be opened for reading, so the failure comes from the type check after the open.
  auto folder = ReadFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(base::Is(folder.error(), ErrNotExist));
  EXPECT_NE(folder.error().text().find("is a directory"), std::string::npos);

  // A pipe without a writer would block a plain read.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto pipe = ReadFile(dir / "pipe");
  ASSERT_FALSE(pipe);
  EXPECT_NE(pipe.error().text().find("not a regular file"), std::string::npos);

  // "hello" has 5 bytes, so a cap of 4 refuses it and a cap of 5, the exact size, accepts it.
  auto large = ReadFile(dir / "f", 4);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().text(), "read " + (dir / "f") + ": file larger than 4 bytes");
  EXPECT_TRUE(base::Is(large.error(), ErrTooLarge));
  EXPECT_TRUE(ReadFile(dir / "f", 5));
}

}  // namespace
}  // namespace files
