#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "internal/archive/archive.h"
#include "internal/archive/test_support.h"

namespace quorvel::archive {
namespace {

using namespace archive_test;

std::string End() { return std::string(1024, '\0'); }

base::Expected<void> Extract(const std::string& stream, const std::string& target,
                             size_t chunk = 1 << 20) {
  size_t at = 0;
  return TarExtract(
      [&](char* buf, size_t size) -> base::Expected<size_t> {
        size_t n = std::min({size, chunk, stream.size() - at});
        std::memcpy(buf, stream.data() + at, n);
        at += n;
        return n;
      },
      target);
}

class TarExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = tmp_ / "out";
    outside_ = tmp_ / "outside";
    fs::create_directories(outside_);
  }
  // Nothing was ever written next to the target.
  void ExpectOutsideUntouched() {
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(tmp_.path())) {
      auto rel = fs::relative(e.path(), tmp_.path()).string();
      if (!rel.starts_with("out/") && rel != "out" && rel != "outside" && rel != "outside/keep") {
        names.push_back(rel);
      }
    }
    EXPECT_TRUE(names.empty()) << names.front();
  }

  TempDir tmp_;
  std::string target_;
  std::string outside_;
};

TEST_F(TarExtractTest, HostileNamesAreKeptInsideOrRefused) {
  // An absolute name is joined under the target, never in place of it.
  auto absolute = Extract(Entry("/abs/x", '0', "A") + Entry("a/../b", '0', "B") + End(), target_);
  ASSERT_TRUE(absolute.has_value()) << absolute.error().text();
  EXPECT_EQ(ReadFile(target_ + "/abs/x"), "A");
  EXPECT_EQ(ReadFile(target_ + "/b"), "B");

  for (const std::string name :
       {"../escape", "a/../../escape", "../outside/x", "/../escape", "../out2/x", ".."}) {
    for (char type : {'0', '5', '2'}) {
      auto refused = Extract(Entry("first", '0', "1") + Entry(name, type, "x") + End(), target_);
      ASSERT_FALSE(refused.has_value()) << name;
      EXPECT_TRUE(base::Is(refused.error(), ErrOutsideTarget)) << refused.error().text();
      EXPECT_EQ(ReadFile(target_ + "/first"), "1");  // what came before stays
    }
  }
  ExpectOutsideUntouched();
}

TEST_F(TarExtractTest, NeverWritesThroughSymbolicLinks) {
  fs::create_directories(target_);
  WriteFile(outside_ + "/keep", "orig");
  symlink(outside_.c_str(), (target_ + "/dirlink").c_str());
  symlink((outside_ + "/keep").c_str(), (target_ + "/filelink").c_str());
  for (const auto& [name, type] : std::vector<std::pair<std::string, char>>{{"dirlink/x", '0'},
                                                                            {"dirlink/new/x", '0'},
                                                                            {"filelink", '0'},
                                                                            {"dirlink/sub", '5'},
                                                                            {"dirlink", '5'}}) {
    auto refused = Extract(Entry(name, type, "evil") + End(), target_);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_TRUE(base::Is(refused.error(), ErrThroughLink)) << refused.error().text();
  }
  EXPECT_EQ(ReadFile(outside_ + "/keep"), "orig");

  // A link entry of the archive is skipped, so a later file of that name
  // makes a real folder inside the target.
  auto skipped = Extract(Entry("l", '2', "", 0777, outside_) + Entry("l/x", '0', "in") + End(),
                         tmp_ / "out/fresh");
  ASSERT_TRUE(skipped.has_value()) << skipped.error().text();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(target_ + "/fresh/l")));
  EXPECT_EQ(ReadFile(target_ + "/fresh/l/x"), "in");
  ExpectOutsideUntouched();
}

TEST_F(TarExtractTest, EntriesOfFoldersInAnyOrderLandInTheirOwnFolder) {
  auto done = Extract(Entry("a/x", '0', "1") + Entry("a/b/y", '0', "2") + Entry("a/z", '0', "3") +
                          Entry("c/w", '0', "4") + Entry("a/b/v", '0', "5") +
                          Entry("top", '0', "6") + Entry("a/u", '0', "7") + End(),
                      target_);
  ASSERT_TRUE(done.has_value()) << done.error().text();
  for (const auto& [path, content] :
       std::vector<std::pair<std::string, std::string>>{{"a/x", "1"},
                                                        {"a/b/y", "2"},
                                                        {"a/z", "3"},
                                                        {"c/w", "4"},
                                                        {"a/b/v", "5"},
                                                        {"top", "6"},
                                                        {"a/u", "7"}}) {
    EXPECT_EQ(ReadFile(target_ + "/" + path), content) << path;
  }
  EXPECT_FALSE(fs::exists(target_ + "/a/b/x"));
  EXPECT_FALSE(fs::exists(target_ + "/c/z"));
}

TEST_F(TarExtractTest, ModesAndExistingFiles) {
  WriteFile(target_ + "/old.txt", "a much longer old content", 0600);
  mode_t mask = umask(022);
  auto done = Extract(Entry("old.txt", '0', "new", 0755) + Entry("suid", '0', "s", 06755) +
                          Entry("sticky", '5', "", 01777) + Entry("dir/f", '0', "f", 0640) +
                          Entry("dev", '3') + Entry("fifo", '6') + End(),
                      target_);
  umask(mask);
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(ReadFile(target_ + "/old.txt"), "new");
  EXPECT_EQ(ModeOf(target_ + "/old.txt") & 07777, 0600u);  // an existing file keeps its bits
  EXPECT_EQ(ModeOf(target_ + "/suid") & 07777, 0755u);     // no set-user-ID or set-group-ID
  EXPECT_EQ(ModeOf(target_ + "/sticky") & 07777, 0755u);   // folders are always 0755
  EXPECT_EQ(ModeOf(target_ + "/dir/f") & 07777, 0640u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(target_ + "/dev")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target_ + "/fifo")));
}

TEST_F(TarExtractTest, EmptyTargetIsTheCurrentFolder) {
  auto cwd = fs::current_path();
  fs::current_path(tmp_.path());
  auto done = Extract(Entry("here.txt", '0', "h") + End(), "");
  fs::current_path(cwd);
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(ReadFile(tmp_ / "here.txt"), "h");
}

TEST_F(TarExtractTest, DamagedStreams) {
  std::string good = Entry("f", '0', std::string(1000, 'x')) + End();
  std::string bad_sum = good;
  bad_sum[0] = 'g';
  for (const std::string& stream : {good.substr(0, 700), good.substr(0, 300), bad_sum}) {
    auto failed = Extract(stream, target_);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(base::Is(failed.error(), ErrInvalidTar)) << failed.error().text();
  }
  // A stream that stops before its two end blocks is truncated, wherever it
  // stops: nothing at all, at an entry boundary, after one end block.
  const std::string one_end = good.substr(0, 2048);
  for (const auto& [stream, why] : std::vector<std::pair<std::string, std::string>>{
           {"", "the archive is empty"},
           {good.substr(0, 1536), "the archive ends without its end blocks"},
           {one_end, "the archive ends without its end blocks"},
           {good.substr(0, 700), "the archive ends inside an entry"}}) {
    auto truncated = Extract(stream, target_);
    ASSERT_FALSE(truncated.has_value()) << why;
    EXPECT_TRUE(base::Is(truncated.error(), ErrTruncatedTar)) << truncated.error().text();
    EXPECT_TRUE(base::Is(truncated.error(), ErrInvalidTar));
    EXPECT_EQ(truncated.error().text(), "truncated tar stream: " + why);
  }
  // A lone end block before another entry is damage, not an end.
  auto lone = Extract(one_end + Entry("g", '0', "g") + End(), target_);
  ASSERT_FALSE(lone.has_value());
  EXPECT_TRUE(base::Is(lone.error(), ErrInvalidTar));
  EXPECT_FALSE(fs::exists(target_ + "/g"));
  // A read error is returned as it is.
  base::Error broken = base::Error::New("connection reset");
  auto read_failed = TarExtract(
      [&](char*, size_t) -> base::Expected<size_t> { return base::Fail(broken); }, target_);
  ASSERT_FALSE(read_failed.has_value());
  EXPECT_TRUE(base::Is(read_failed.error(), broken));
}

// Names far deeper than any path the system can spell out at once are walked
// folder by folder; the messages name the whole path.
TEST_F(TarExtractTest, DeepNames) {
  constexpr int kDepth = 3000;  // 6 KB: past what one path name may hold
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "d/";
  auto long_name = [](const std::string& name) { return Entry("././@LongLink", 'L', name + '\0'); };
  std::string stream = long_name(deep) + Entry("x/", '5') + long_name(deep + "f") +
                       Entry("x", '0', "deep") + long_name(deep + "d/g") +
                       Entry("x", '0', "deeper");
  ASSERT_TRUE(Extract(stream + End(), target_, 4096).has_value());
  int dir = open(target_.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < kDepth && dir >= 0; ++i) {
    int next = openat(dir, "d", O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = next;
  }
  ASSERT_GE(dir, 0);
  char got[16] = {};
  int f = openat(dir, "f", O_RDONLY);
  EXPECT_EQ(read(f, got, sizeof got), 4);
  EXPECT_STREQ(got, "deep");
  close(f);
  // A file where a folder must be: the error shows the target and the whole path.
  auto failed = Extract(long_name(deep + "f/h") + Entry("x", '0', "no") + End(), target_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text().starts_with("open " + target_ + "/d/d/"))
      << failed.error().text().substr(0, 200);
  EXPECT_NE(failed.error().text().find("d/d/f: "), std::string::npos);
  close(dir);
  // Deeper than remove_all can reach by path names.
  EXPECT_EQ(Shell("rm -rf " + Quoted(target_)).first, 0);
}

// Archives of GNU tar in its posix (extended headers) and gnu (long name
// entries) forms, fed in small uneven pieces.
TEST_F(TarExtractTest, ReadsGnuTarArchives) {
  std::string src = tmp_ / "src";
  const std::string long_name = std::string(130, 'd') + "/" + std::string(120, 'f');
  WriteFile(src + "/" + long_name, "long");
  WriteFile(src + "/big.bin", std::string(70000, 'b'));
  WriteFile(src + "/\xc3\xa9t\xc3\xa9.txt", "utf8");
  symlink("big.bin", (src + "/link").c_str());
  for (const char* format : {"posix", "gnu", "ustar"}) {
    std::string archive = tmp_ / (std::string(format) + ".tar");
    auto [rc, text] = Shell(std::string("tar --format=") + format + " -cf " + Quoted(archive) +
                            " -C " + Quoted(src) + " .");
    bool fits = std::string(format) != "ustar";
    ASSERT_EQ(rc == 0, fits) << text;  // ustar cannot hold the long name
    if (!fits) continue;
    std::string out = tmp_ / (std::string("x-") + format);
    auto done = Extract(ReadFile(archive), out, 7);
    ASSERT_TRUE(done.has_value()) << format << ": " << done.error().text();
    EXPECT_EQ(ReadFile(out + "/" + long_name), "long") << format;
    EXPECT_EQ(ReadFile(out + "/big.bin"), std::string(70000, 'b'));
    EXPECT_EQ(ReadFile(out + "/\xc3\xa9t\xc3\xa9.txt"), "utf8");
    EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/link")));
  }
}

// The names in the target folder other than the given ones: what a stopped
// extraction must not leave behind.
std::vector<std::string> Others(const std::string& dir, std::vector<std::string> expected) {
  std::vector<std::string> others;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
      others.push_back(name);
    }
  }
  return others;
}

// A stream that breaks in a file, a failure or an abort: the name keeps the
// user's file or gets nothing, and no fragment or temporary file stays.
TEST_F(TarExtractTest, AStopInAFileLeavesTheOldFileOrNone) {
  const std::string mine(9400, 'm');
  const std::string theirs(9000, 't');
  const std::string stream =
      Entry("first.txt", '0', "whole") + Entry("app.py", '0', theirs, 0755) + End();
  // Cut 700 bytes into app.py's content.
  const std::string cut = stream.substr(0, 512 + 512 + 512 + 700);
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "over the user's file" : "a new file");
    fs::remove_all(target_);
    if (existing) WriteFile(target_ + "/app.py", mine, 0640);

    TarExtractor broken(target_);
    ASSERT_TRUE(broken.Write(cut).has_value());
    auto finished = broken.Finish();
    ASSERT_FALSE(finished.has_value());
    EXPECT_TRUE(base::Is(finished.error(), ErrTruncatedTar));
    EXPECT_EQ(ReadFile(target_ + "/first.txt"), "whole");
    if (existing) {
      EXPECT_EQ(ReadFile(target_ + "/app.py"), mine);
      EXPECT_EQ(ModeOf(target_ + "/app.py") & 07777, 0640u);
    } else {
      EXPECT_FALSE(fs::exists(target_ + "/app.py"));
    }
    EXPECT_EQ(Others(target_, {"first.txt", "app.py"}), std::vector<std::string>{});
    EXPECT_EQ(broken.Left().files, 1u);
    EXPECT_EQ(broken.Left().folders, existing ? 0u : 1u);  // the target folder
    EXPECT_EQ(broken.Left().partial, target_ + "/app.py");
    EXPECT_EQ(broken.Left().partial_existed, existing);
    EXPECT_FALSE(broken.Left().partial_from_archive);

    // Stopped from outside (a signal) in the middle of the file, and dropped
    // without a word: the same.
    for (bool explicit_abort : {true, false}) {
      fs::remove(target_ + "/first.txt");
      {
        TarExtractor stopped(target_);
        ASSERT_TRUE(stopped.Write(cut).has_value());
        EXPECT_EQ(Others(target_, {"first.txt", "app.py"}).size(), 1u);  // the temporary file
        if (explicit_abort) {
          stopped.Abort();
          EXPECT_EQ(stopped.Left().partial, target_ + "/app.py");
        }
      }
      EXPECT_EQ(ReadFile(target_ + "/first.txt"), "whole");
      EXPECT_EQ(existing ? ReadFile(target_ + "/app.py") : "", existing ? mine : "");
      EXPECT_EQ(fs::exists(target_ + "/app.py"), existing);
      EXPECT_EQ(Others(target_, {"first.txt", "app.py"}), std::vector<std::string>{});
    }
  }
  // Whole, the file replaces the user's at once and keeps its mode; a hard
  // link to the old file keeps the old content.
  WriteFile(target_ + "/app.py", mine, 0640);
  ASSERT_EQ(link((target_ + "/app.py").c_str(), (outside_ + "/keep").c_str()), 0);
  ASSERT_TRUE(Extract(stream, target_, 333).has_value());
  EXPECT_EQ(ReadFile(target_ + "/app.py"), theirs);
  EXPECT_EQ(ModeOf(target_ + "/app.py") & 07777, 0640u);
  EXPECT_EQ(ReadFile(outside_ + "/keep"), mine);
  EXPECT_EQ(Others(target_, {"first.txt", "app.py"}), std::vector<std::string>{});
}

// A later entry of a name that breaks leaves the earlier entry's whole file,
// and says so: the user's own version is gone, whether there was one or not.
TEST_F(TarExtractTest, ABreakInARepeatedNameTellsTheEarlierEntrysFile) {
  const std::string first(2000, '1');
  const std::string stream =
      Entry("app.py", '0', first) + Entry("app.py", '0', std::string(9000, '2'));
  const std::string cut = stream.substr(0, 512 + 2048 + 512 + 700);
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "over the user's file" : "a new file");
    fs::remove_all(target_);
    if (existing) WriteFile(target_ + "/app.py", "mine", 0640);
    TarExtractor broken(target_);
    ASSERT_TRUE(broken.Write(cut).has_value());
    ASSERT_FALSE(broken.Finish().has_value());
    EXPECT_EQ(ReadFile(target_ + "/app.py"), first);
    EXPECT_EQ(broken.Left().files, 1u);
    EXPECT_EQ(broken.Left().partial, target_ + "/app.py");
    EXPECT_TRUE(broken.Left().partial_existed);
    EXPECT_TRUE(broken.Left().partial_from_archive);
    EXPECT_FALSE(broken.Left().partial_origin_unknown);
    EXPECT_EQ(Others(target_, {"app.py"}), std::vector<std::string>{});
  }
}

// Whatever waits at the final name that is not a regular file is refused
// before anything is written for the entry.
TEST_F(TarExtractTest, OnlyARegularFileIsReplaced) {
  fs::create_directories(target_ + "/dir");
  ASSERT_EQ(mkfifo((target_ + "/fifo").c_str(), 0644), 0);
  for (const std::string name : {"dir", "fifo"}) {
    auto refused = Extract(Entry(name, '0', "x") + End(), target_);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error().text(), "extract " + target_ + "/" + name + ": not a regular file");
  }
  EXPECT_EQ(Others(target_, {"dir", "fifo"}), std::vector<std::string>{});
}

TEST(TarExtractorTest, ChunkedWritesAndFinish) {
  TempDir tmp;
  std::string stream = Entry("a/b.txt", '0', "chunked") + End() + "trailing garbage";
  TarExtractor x(tmp / "t");
  for (char c : stream) ASSERT_TRUE(x.Write(std::string_view(&c, 1)).has_value());
  EXPECT_TRUE(x.Finish().has_value());
  EXPECT_EQ(ReadFile(tmp / "t/a/b.txt"), "chunked");

  TarExtractor cut(tmp / "u");
  ASSERT_TRUE(cut.Write(stream.substr(0, 600)).has_value());
  auto finished = cut.Finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_TRUE(base::Is(finished.error(), ErrInvalidTar));
  EXPECT_FALSE(cut.Write("more").has_value());  // stays failed
}

}  // namespace
}  // namespace quorvel::archive
