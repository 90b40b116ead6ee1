/*
 * Checks ZipCreate by reading its archives back with independent tools: Python's zipfile, unzip
 * and zipinfo. The fixture builds a source tree with fixed modes and times, so that a whole
 * listing can be compared as text. One test covers the contents, one the inputs and targets that
 * must make the call fail, and the last an archive with more entries than the classic end record
 * can count.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "internal/archive/archive.h"
#include "internal/archive/test_support.h"

namespace quorvel::archive {
namespace {

using namespace archive_test;

// Prints one line per entry with "|" between the fields. testzip reads every entry against its
// checksum; a bad one ends the script with a non-zero status and its message shows up in the
// listing, as Shell merges both outputs.
constexpr char kListZip[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit('bad CRC: ' + bad)
    for i in z.infolist():
        print(i.filename, oct(i.external_attr >> 16), hex(i.external_attr & 0xFFFF), i.file_size,
              i.compress_type, i.create_system, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time,
              z.read(i)[:16], sep='|')
)";

// The time as zipfile shows it from the DOS fields: local time with the seconds rounded down to
// even, so second 21 reads as 20.
std::string DosTime(time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec / 2 * 2);
  return buf;
}

// The expected folder modes of 0755 hold under a umask of 022, since the folders are made with
// default permissions.
class ZipCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = tmp_ / "src";
    // An odd second, to show the rounding, and a mode unlike the default, so that the link's entry
    // can be seen to take its target's mode.
    WriteFile(src_ + "/app.py", "print('hi')\n", 0640, 1700000001);
    WriteFile(src_ + "/run.sh", "#!/bin/sh\n", 0755);
    WriteFile(src_ + "/lib/util.py", std::string(100000, 'u'));
    WriteFile(src_ + "/\xc3\xa9.txt", "utf8");
    WriteFile(src_ + "/venv/bin/python", "excluded");
    // Bears the archive's own name in a subfolder. The expected listing has no line for it, so the
    // name is skipped below the root as well.
    WriteFile(src_ + "/sub/.zipped_project.zip", "stale");
    symlink("app.py", (src_ + "/link").c_str());
    mkfifo((src_ + "/pipe").c_str(), 0600);
    // Done last, because creating files in a folder changes the folder's time. AT_SYMLINK_NOFOLLOW
    // gives the link a time of its own, different from that of app.py.
    for (const char* path : {"", "/lib", "/sub", "/link", "/pipe"}) {
      timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
      utimensat(AT_FDCWD, (src_ + path).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  }

  // As legacy push does it: from inside the folder, with a bare archive name.
  base::Expected<void> ZipHere(const std::vector<std::string>& patterns) {
    // The working directory belongs to the whole process, so it is put back before the result is
    // looked at.
    auto cwd = fs::current_path();
    fs::current_path(src_);
    auto result = ZipCreate(".", ".zipped_project.zip", patterns);
    fs::current_path(cwd);
    return result;
  }

  TempDir tmp_;
  std::string src_;
};

TEST_F(ZipCreateTest, WritesStoredEntriesThatOtherReadersAccept) {
  auto zipped = ZipHere({"venv"});
  ASSERT_TRUE(zipped.has_value()) << zipped.error().text();
  std::string archive = src_ + "/.zipped_project.zip";

  auto [status, listing] = Python(kListZip, Quoted(archive));
  ASSERT_EQ(status, 0) << listing;
  const std::string t0 = DosTime(1600000000), t1 = DosTime(1700000000);
  struct stat root{};
  stat(src_.c_str(), &root);  // writing the archive there touched it
  // The fields are name, Unix mode, DOS attributes, size, method (0 is stored), system (3 is
  // Unix), time and the first 16 bytes. The lines come in the order in which the entries were
  // written, and the absence of venv shows that the pattern worked.
  EXPECT_EQ(listing, "./|0o40755|0x10|0|0|3|" + DosTime(root.st_mtime) + "|b''\n" +
                         "app.py|0o100640|0x0|12|0|3|" + DosTime(1700000001) +
                         "|b\"print('hi')\\n\"\n" + "lib/|0o40755|0x10|0|0|3|" + t0 + "|b''\n" +
                         "lib/util.py|0o100644|0x0|100000|0|3|" + t1 + "|b'uuuuuuuuuuuuuuuu'\n" +
                         // A link holds its target's content, with the target's mode.
                         "link|0o100640|0x0|12|0|3|" + t0 + "|b\"print('hi')\\n\"\n" +
                         "pipe|0o10600|0x0|0|0|3|" + t0 + "|b''\n" + "run.sh|0o100755|0x0|10|0|3|" +
                         t1 + "|b'#!/bin/sh\\n'\n" + "sub/|0o40755|0x10|0|0|3|" + t0 + "|b''\n" +
                         "\xc3\xa9.txt|0o100644|0x0|4|0|3|" + t1 + "|b'utf8'\n");

  auto [rc, tested] = Shell("unzip -tq " + Quoted(archive));
  EXPECT_EQ(rc, 0) << tested;
  EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
  auto [zrc, info] = Shell("zipinfo -1 " + Quoted(archive) + " | head -2");
  EXPECT_EQ(info, "./\napp.py\n");
  // unzip makes the link's entry a file as private as its target.
  TempDir out;
  auto [urc, unzipped] = Shell("unzip -q " + Quoted(archive) + " -x pipe -d " + Quoted(out.path()));
  ASSERT_EQ(urc, 0) << unzipped;
  // ModeOf uses lstat, so S_IFREG proves that a plain file came out and not a link.
  EXPECT_EQ(ModeOf(out / "link"), S_IFREG | 0640);
  EXPECT_EQ(ReadFile(out / "link"), "print('hi')\n");
  EXPECT_EQ(ReadFile(out / "lib/util.py"), std::string(100000, 'u'));
}

TEST_F(ZipCreateTest, UnreadablePathsStopTheArchive) {
  std::string dangling = src_ + "/dangling";
  symlink("nowhere", dangling.c_str());
  auto failed = ZipHere({"venv"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().text().find("dangling"), std::string::npos) << failed.error().text();
  // Each case removes its cause before the next one, or the next call would fail for the old
  // reason.
  unlink(dangling.c_str());

  symlink("lib", (src_ + "/folderlink").c_str());
  auto folder = ZipHere({"venv"});
  ASSERT_FALSE(folder.has_value());
  EXPECT_NE(folder.error().text().find("is a directory"), std::string::npos)
      << folder.error().text();

  // A link planted at the archive path is not followed.
  unlink((src_ + "/folderlink").c_str());
  std::string victim = tmp_ / "victim";
  WriteFile(victim, "precious");
  unlink((src_ + "/.zipped_project.zip").c_str());  // left by the failures above
  // ASSERT, because if the link could not be made, the check that the victim is unchanged would
  // prove nothing.
  ASSERT_EQ(symlink(victim.c_str(), (src_ + "/.zipped_project.zip").c_str()), 0);
  auto planted = ZipHere({});
  ASSERT_FALSE(planted.has_value());
  EXPECT_TRUE(base::Is(planted.error(), ErrArchiveIsLink));
  EXPECT_EQ(ReadFile(victim), "precious");

  // /dev/full can be opened but refuses each write with ENOSPC, which stands in for a full disk.
  auto full = ZipCreate(src_ + "/lib", "/dev/full", {});
  ASSERT_FALSE(full.has_value());
  EXPECT_NE(full.error().text().find("no space left"), std::string::npos) << full.error().text();
}

}  // namespace
}  // namespace quorvel::archive

namespace quorvel::archive {
namespace {

using namespace archive_test;

// More entries than the classic end record counts need the zip64 one.
TEST(ZipManyEntriesTest, Zip64EndRecordBeyond65535Entries) {
  TempDir tmp;
  std::string src = tmp / "src";
  fs::create_directory(src);
  // 65535 empty files, last.txt and the root's own "./" entry make the 65537 that Python must
  // count.
  for (int i = 0; i < 65535; ++i) {
    close(open((src + "/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  WriteFile(src + "/last.txt", "last");
  // Lies outside the source folder, so it adds nothing to the count.
  std::string archive = tmp / "many.zip";
  auto zipped = ZipCreate(src, archive, {});
  ASSERT_TRUE(zipped.has_value()) << zipped.error().text();
  auto [status, out] = Python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(len(z.infolist()), z.read('last.txt').decode())
)",
                              Quoted(archive));
  EXPECT_EQ(out, "65537 last\n");
  auto [rc, tested] = Shell("unzip -tq " + Quoted(archive));
  EXPECT_EQ(rc, 0) << tested;
}

}  // namespace
}  // namespace quorvel::archive
