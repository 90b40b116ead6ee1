/*
 * Packs small source trees into tar archives and checks the result from several sides: Python's
 * tarfile, GNU tar, the raw header bytes and TarExtract. The fixture builds a new tree for each of
 * its tests, with modes, times and file kinds whose stored form is known in advance; a test packs
 * that tree or makes a special one beside it. Other cases check that errors are reported, and
 * ArchiveFile is driven directly with file details that do not fit the open file. Where a test
 * needs privileges it lacks, it skips itself or expects less.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "internal/archive/archive.h"
#include "internal/archive/archive_file.h"
#include "internal/archive/test_support.h"

namespace quorvel::archive {
namespace {

using namespace archive_test;

// Patterns apply to the path below the source folder. "venv*" takes the top folder and what lies
// in it, such as venv/bin/python. "*venv" also takes the entry a/venv, yet a/venv/x.py is still
// archived, so the tests expect that file without an entry for its folder.
const std::vector<std::string> kDefaultExcludes = {"*venv", "venv*", ".git", ".env"};

// Every entry as Python's tarfile reads it: name, type, mode, size, mtime,
// link name, user and group names, and the keys of any extended header.
constexpr char kListTar[] = R"(
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    for m in t:
        print(m.name, m.type.decode(), oct(m.mode), m.size, m.mtime, m.linkname,
              m.uname, m.gname, ','.join(sorted(m.pax_headers)), sep='|')
)";

// The raw name fields of the headers, to see names exactly as stored.
std::vector<std::string> StoredNames(const std::string& archive) {
  std::string data = ReadFile(archive);
  std::vector<std::string> names;
  // Goes from header to header; a tail shorter than one block ends the loop, so substr and the
  // number parsing below stay within the data.
  for (size_t at = 0; at + 512 <= data.size();) {
    std::string_view block(data.data() + at, 512);
    // The first all-zero block marks the end of the entries; the padding after it is not read.
    if (block.find_first_not_of('\0') == std::string_view::npos) break;
    std::string_view name = block.substr(0, 100);
    // A name of exactly 100 bytes has no NUL. find then gives npos and substr keeps the whole
    // field.
    names.emplace_back(name.substr(0, name.find('\0')));
    // The size is 11 octal digits at offset 124: 1500 bytes are stored as 00000002734.
    size_t size = std::stoull(std::string(block.substr(124, 11)), nullptr, 8);
    // Content is padded to whole blocks: a size of 1500 takes 1536 bytes, so the next header is
    // 2048 bytes further on. An empty file or a folder moves on by the header's 512 alone.
    at += 512 + (size + 511) / 512 * 512;
  }
  return names;
}

class TarCreateTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a test may add to the tree or overwrite the archive
  // without affecting the others.
  void SetUp() override {
    src_ = tmp_ / "src";
    WriteFile(src_ + "/app.py", "print('hi')\n");
    WriteFile(src_ + "/run.sh", "#!/bin/sh\n", 04755);
    // The time is 0.7 seconds past 1700000000. The listing expects 1700000001, so times are
    // rounded to the nearest second, not cut.
    WriteFile(src_ + "/round.txt", "r", 0600, 1700000000, 700'000'000);
    WriteFile(src_ + "/lib/util.py", std::string(1500, 'u'));
    WriteFile(src_ + "/lib/deep/x.txt", "");
    WriteFile(src_ + "/venv/bin/python", "excluded");
    WriteFile(src_ + "/a/venv/x.py", "kept below a nested venv");
    WriteFile(src_ + "/sub/.tmp_app_archive.tar", "stale");
    WriteFile(src_ + "/.tmp_app_archive.tar", std::string(20000, 's'));  // left by an earlier run
    symlink("app.py", (src_ + "/link").c_str());
    mkfifo((src_ + "/pipe").c_str(), 0640);
    // Folder times are set last, because making a file inside a folder changes the folder's own
    // time.
    for (const char* dir : {"", "/lib", "/lib/deep", "/a", "/sub", "/link", "/pipe"}) {
      timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
      // Without AT_SYMLINK_NOFOLLOW the time for "/link" would land on app.py, which must keep
      // 1700000000.
      utimensat(AT_FDCWD, (src_ + dir).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    archive_ = src_ + "/.tmp_app_archive.tar";
  }

  TempDir tmp_;
  std::string src_;
  std::string archive_;
};

TEST_F(TarCreateTest, WritesTheSpecifiedEntriesReadableByOtherTools) {
  auto created = TarCreate(src_, archive_, kDefaultExcludes);
  ASSERT_TRUE(created.has_value()) << created.error().text();

  auto [status, listing] = Python(kListTar, Quoted(archive_));
  ASSERT_EQ(status, 0) << listing;
  std::string user = Shell("id -un").second, group = Shell("id -gn").second;
  // The output of id ends with a newline, which would break the expected rows.
  user.pop_back();
  group.pop_back();
  // The tail of each row: both names, then an empty field for the extended header keys. A row
  // therefore matches only if its entry carries no extended header.
  const std::string ug = "|" + user + "|" + group + "|\n";
  // Entries come sorted by name, a folder before its contents.
  EXPECT_EQ(listing,
            "a|5|0o755|0|1600000000|" + ug +                   //
                "a/venv/x.py|0|0o644|24|1700000000|" + ug +    //
                "app.py|0|0o644|12|1700000000|" + ug +         //
                "lib|5|0o755|0|1600000000|" + ug +             //
                "lib/deep|5|0o755|0|1600000000|" + ug +        //
                "lib/deep/x.txt|0|0o644|0|1700000000|" + ug +  //
                "lib/util.py|0|0o644|1500|1700000000|" + ug +  //
                "link|2|0o777|0|1600000000|app.py" + ug +      //
                "pipe|6|0o640|0|1600000000|" + ug +            //
                "round.txt|0|0o600|1|1700000001|" + ug +       //
                "run.sh|0|0o4755|10|1700000000|" + ug +        //
                "sub|5|0o755|0|1600000000|" + ug);
  // Folder names are stored without a trailing "/"; nothing for the source folder.
  EXPECT_EQ(
      StoredNames(archive_),
      (std::vector<std::string>{"a", "a/venv/x.py", "app.py", "lib", "lib/deep", "lib/deep/x.txt",
                                "lib/util.py", "link", "pipe", "round.txt", "run.sh", "sub"}));

  // GNU tar reads it back, and so does our own reader.
  for (bool ours : {false, true}) {
    // A new folder for each pass, so that files from the first reader cannot satisfy the checks of
    // the second.
    TempDir out;
    if (ours) {
      FileHandle in(open(archive_.c_str(), O_RDONLY));
      auto extracted = TarExtract(
          [&](char* buf, size_t size) -> base::Expected<size_t> {
            return static_cast<size_t>(read(in.get(), buf, size));
          },
          out.path().string());
      ASSERT_TRUE(extracted.has_value()) << extracted.error().text();
    } else {
      auto [rc, text] = Shell("tar -xf " + Quoted(archive_) + " -C " + Quoted(out.path()));
      ASSERT_EQ(rc, 0) << text;
      // Checked for GNU tar alone: TarExtract skips links and named pipes.
      EXPECT_EQ(fs::read_symlink(out / "link"), "app.py");
      EXPECT_TRUE(S_ISFIFO(ModeOf(out / "pipe")));
    }
    EXPECT_EQ(ReadFile(out / "lib/util.py"), std::string(1500, 'u'));
    // The archive has no entry for a/venv, so the reader has to make that folder itself.
    EXPECT_EQ(ReadFile(out / "a/venv/x.py"), "kept below a nested venv");
    EXPECT_TRUE(fs::is_directory(out / "lib/deep"));
    EXPECT_FALSE(fs::exists(out / "venv"));
    EXPECT_FALSE(fs::exists(out / "sub/.tmp_app_archive.tar"));
    EXPECT_FALSE(fs::exists(out / ".tmp_app_archive.tar"));
  }
}

TEST_F(TarCreateTest, LongNamesAndLargeValuesUseExtendedHeadersOnlyWhereNeeded) {
  TempDir tmp;
  std::string src = tmp / "src";
  // 130 characters, too long for the 100-byte name field, but it can be cut at a "/" into the
  // header's prefix and name fields, so no extended header is expected.
  const std::string split = std::string(60, 'p') + "/" + std::string(60, 'q') + "/" + "file.txt";
  // 120 characters without a "/" to cut at, which leaves only a "path" record.
  const std::string single = std::string(120, 'n');
  // The link name field holds 100 bytes and has no prefix to help it, so 150 need a "linkpath"
  // record.
  const std::string target = std::string(150, 't');
  WriteFile(src + "/" + split, "split");
  WriteFile(src + "/" + single, "single");
  symlink(target.c_str(), (src + "/longlink").c_str());
  WriteFile(src + "/bigid", "id");
  bool root = geteuid() == 0;
  // Seven octal digits reach 2097151, so both ids need extended records. Only root can give the
  // file such owners; otherwise it keeps the user's own id and the expected row changes with it.
  if (root) lchown((src + "/bigid").c_str(), 3000000, 3000001);

  std::string archive = tmp / "out.tar";
  auto created = TarCreate(src, archive, {});
  ASSERT_TRUE(created.has_value()) << created.error().text();
  auto [status, listing] = Python(R"(
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    for m in t:
        print(len(m.name), len(m.linkname), m.uid, ','.join(sorted(m.pax_headers)))
)",
                                  Quoted(archive));
  ASSERT_EQ(status, 0) << listing;
  std::string uid = std::to_string(root ? 3000000 : geteuid());
  // The fifth row is the folder p.../q... with 121 characters: it too is over 100 but splits at
  // its "/" into 60 and 60, hence no record.
  EXPECT_EQ(listing, "5 0 " + uid + (root ? " gid,uid\n" : " \n") +              // bigid
                         "8 150 " + std::to_string(geteuid()) + " linkpath\n" +  // longlink
                         "120 0 " + std::to_string(geteuid()) + " path\n" +      // single
                         "60 0 " + std::to_string(geteuid()) + " \n" +           // p...
                         "121 0 " + std::to_string(geteuid()) + " \n" +          // p.../q...
                         std::to_string(split.size()) + " 0 " + std::to_string(geteuid()) + " \n");
  TempDir out;
  auto [rc, text] = Shell("tar -xf " + Quoted(archive) + " -C " + Quoted(out.path()));
  ASSERT_EQ(rc, 0) << text;
  EXPECT_EQ(ReadFile(out / split), "split");
  EXPECT_EQ(ReadFile(out / single), "single");
  EXPECT_EQ(fs::read_symlink(out / "longlink").string(), target);
}

// A group whose entry in the group database is larger than a first guess of
// buffer (many members) still gets its name: the lookup retries with more
// room. Run in a child with a private mount namespace, where a group file
// with a long member list is put over /etc/group.
TEST_F(TarCreateTest, NamesOfLargeGroupEntries) {
  std::string group_file = tmp_ / "group";
  std::string members;
  // About 20 KB of member names: 12000 bytes of "member", 6890 digits and 1999 commas.
  for (int i = 0; i < 2000; ++i) members += (i ? ",member" : "member") + std::to_string(i);
  std::string name = "bigmembers";
  {
    // The enclosing block closes the stream, so the line is written out before the child mounts
    // the file.
    std::ofstream out(group_file);
    // The entry takes the process's own group id, the one the file packed below is expected to
    // carry.
    out << name << ":x:" << getegid() << ":" << members << "\n";
  }
  std::string src = tmp_ / "grp";
  WriteFile(src + "/f", "x");
  std::string archive = tmp_ / "grp.tar";
  pid_t pid = fork();
  if (pid == 0) {
    // The mounts are made private first; otherwise the bind over /etc/group could spread to the
    // namespace the parent lives in.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(group_file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
      // Exit code 2 means the setup was refused and becomes a skip in the parent, apart from 1 for
      // a failed TarCreate. _exit keeps the child from running on into the test runner.
      _exit(2);
    }
    _exit(TarCreate(src, archive, {}).has_value() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string header = ReadFile(archive).substr(0, 512);
  // The group name field starts at offset 297 and ends with a NUL, where the conversion from c_str
  // stops.
  EXPECT_EQ(std::string(header.c_str() + 297), name);
}

TEST_F(TarCreateTest, DevicesCarryTheirNumbers) {
  std::string src = tmp_ / "dev";
  fs::create_directory(src);
  // The second device has the largest numbers Linux allows, 12 bits of major and 20 of minor; both
  // still fit seven octal digits.
  if (mknod((src + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0 ||
      mknod((src + "/disk").c_str(), S_IFBLK | 0600, makedev(4095, 1048575)) != 0) {
    GTEST_SKIP() << "cannot make device nodes here";
  }
  std::string archive = tmp_ / "dev.tar";
  ASSERT_TRUE(TarCreate(src, archive, {}).has_value());
  auto [status, listing] = Python(R"(
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    for m in t:
        print(m.name, m.type.decode(), m.devmajor, m.devminor)
)",
                                  Quoted(archive));
  EXPECT_EQ(listing, "disk 4 4095 1048575\nnull 3 1 3\n");
}

TEST_F(TarCreateTest, SourceLinkIsArchivedAsItsFolder) {
  std::string via = tmp_ / "via";
  symlink(src_.c_str(), via.c_str());
  std::string archive = tmp_ / "out.tar";
  ASSERT_TRUE(TarCreate(via, archive, kDefaultExcludes).has_value());
  auto [rc, names] = Shell("tar -tf " + Quoted(archive) + " | head -3");
  // The leftover .tmp_app_archive.tar is listed here because the archive now has another path.
  // Names from inside the folder, and not a single link entry, show that the link was followed.
  EXPECT_EQ(names, ".tmp_app_archive.tar\na\na/venv/x.py\n");
}

TEST_F(TarCreateTest, ArchiveInsideTheSourceIsNeverArchived) {
  // Also under a path that is spelt differently from the walk's.
  std::string archive = src_ + "/./lib/../out.tar";
  // The path leads to out.tar in the source folder but its text differs from the walk's, so
  // comparing text alone would not keep the archive out of itself.
  ASSERT_TRUE(TarCreate(src_, archive, {"venv", "a", "lib", "sub"}).has_value());
  auto names = StoredNames(archive);
  EXPECT_EQ(names, (std::vector<std::string>{".tmp_app_archive.tar", "app.py", "link", "pipe",
                                             "round.txt", "run.sh"}));

  // Entries named like the archive are left out only when the source joined
  // with their name is the archive path as it was passed.
  WriteFile(src_ + "/sub/out.tar", "same name, other folder");
  // With "/out.tar" the source joined with the name equals the path passed, so sub/out.tar is
  // dropped as well. With "/./out.tar" the texts differ and sub/out.tar stays. The archive itself
  // is absent both times.
  for (const auto& [path, sub_kept] :
       {std::pair{src_ + "/out.tar", false}, std::pair{src_ + "/./out.tar", true}}) {
    ASSERT_TRUE(TarCreate(src_, path, {"venv", "a", "lib"}).has_value());
    auto stored = StoredNames(path);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "sub/out.tar"), sub_kept ? 1 : 0) << path;
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "out.tar"), 0) << path;
  }
}

TEST_F(TarCreateTest, Failures) {
  // A link planted at the archive path is not followed.
  std::string victim = tmp_ / "victim";
  WriteFile(victim, "precious");
  std::string planted = tmp_ / "planted.tar";
  symlink(victim.c_str(), planted.c_str());
  auto linked = TarCreate(src_, planted, {});
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(base::Is(linked.error(), ErrArchiveIsLink));
  EXPECT_EQ(ReadFile(victim), "precious");

  // A missing source folder.
  auto missing = TarCreate(tmp_ / "nothing", tmp_ / "a.tar", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text().find("nothing"), std::string::npos);

  // Errors of finishing the archive are reported: everything fits the
  // buffer, so the first write happens as the archive is finished.
  auto full = TarCreate(src_ + "/lib", "/dev/full", {});
  ASSERT_FALSE(full.has_value());
  // Writes to /dev/full fail with ENOSPC, which gives this text.
  EXPECT_NE(full.error().text().find("no space left"), std::string::npos) << full.error().text();

  // A socket cannot be described; an excluded one is no trouble.
  std::string sock_dir = tmp_ / "sock";
  fs::create_directory(sock_dir);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = sock_dir + "/s";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  // bind is what creates the socket file that the walk will meet.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto socketed = TarCreate(sock_dir, tmp_ / "s.tar", {});
  // Closing the descriptor leaves the socket file in place, so the two calls further down still
  // find it.
  close(fd);
  ASSERT_FALSE(socketed.has_value());
  EXPECT_TRUE(base::Is(socketed.error(), ErrUnsupportedFileType));
  EXPECT_TRUE(TarCreate(sock_dir, tmp_ / "s.tar", {"s"}).has_value());
  auto zipped = ZipCreate(sock_dir, tmp_ / "s.zip", {});
  ASSERT_FALSE(zipped.has_value());
  EXPECT_TRUE(base::Is(zipped.error(), ErrUnsupportedFileType));
}

// A file that shrinks, grows or is replaced between its header and the end
// of its copy stops the archive; both copy paths (the buffer and the
// kernel's) check it.
TEST(ArchiveFileTest, ChangedSizeIsAnError) {
  TempDir tmp;
  for (int64_t size : {int64_t{100}, int64_t{3} << 20}) {
    std::string path = tmp / "f";
    WriteFile(path, std::string(static_cast<size_t>(size), 'x'));
    // For 100 bytes the claims are 101, as if the file had shrunk since its header, 99, as if it
    // had grown, and 100, which has to pass.
    for (int64_t claimed : {size + 1, size - 1, size}) {
      auto out = ArchiveFile::Create(tmp / "out");
      ASSERT_TRUE(out);
      ASSERT_TRUE(out.has_value());
      FileHandle in(open(path.c_str(), O_RDONLY));
      struct stat st;
      fstat(in.get(), &st);
      // Only the size is altered; device and inode remain those of the open file, so a refusal can
      // come from the size alone.
      st.st_size = claimed;
      auto copied = out->CopyFrom(in.get(), path, st, nullptr);
      if (claimed == size) {
        EXPECT_TRUE(copied.has_value()) << copied.error().text();
        // Closing comes before the size check, since a small copy may still sit in the buffer.
        EXPECT_TRUE(out->Close().has_value());
        EXPECT_EQ(fs::file_size(tmp / "out"), static_cast<uintmax_t>(size));
      } else {
        ASSERT_FALSE(copied.has_value()) << size << " claimed " << claimed;
        EXPECT_TRUE(base::Is(copied.error(), ErrFileChanged));
      }
    }
    auto out = ArchiveFile::Create(tmp / "out");
    ASSERT_TRUE(out);
    FileHandle in(open(path.c_str(), O_RDONLY));
    struct stat other;
    // The details of "/" name another inode, while the size is set to the right one. This isolates
    // the check for a replaced file from the size check.
    stat("/", &other);
    other.st_size = size;
    auto replaced = out->CopyFrom(in.get(), path, other, nullptr);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_TRUE(base::Is(replaced.error(), ErrFileChanged));
  }
}

}  // namespace
}  // namespace quorvel::archive
