/*
 * Walks real trees, built afresh for each test in a temporary folder, and compares what the
 * visitor saw with the expected sequence. Visit turns a walk into lines of a kind letter and the
 * relative path, so one comparison covers order, file type and whether links were followed.
 */
#include "fsutil/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fsutil {
namespace {

namespace fs = std::filesystem;

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/walk_test.XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  void Touch(const std::string& rel) { std::ofstream(root_ / rel) << "x"; }

  // Any error given to the visitor is returned from it, which stops the walk and fails the
  // expectation below.
  std::vector<std::string> Visit(const std::string& root) {
    std::vector<std::string> seen;
    auto walked =
        Walk(root, [&](const WalkEntry& e, const base::Error& err) -> base::Expected<void> {
          if (err) return base::Fail(err);
          char kind = S_ISDIR(e.info.st_mode) ? 'd' : S_ISLNK(e.info.st_mode) ? 'l' : 'f';
          seen.push_back(std::string(1, kind) + " " + e.rel);
          return {};
        });
    EXPECT_TRUE(walked.has_value()) << walked.error().text();
    return seen;
  }

  fs::path root_;
};

TEST_F(WalkTest, FoldersFirstInByteOrderLinksNotFollowed) {
  fs::create_directories(root_ / "b" / "c");
  Touch("b/c/z");
  Touch("B");
  Touch("a.txt");
  Touch("\xc3\xa9");  // sorts after every ASCII name
  Touch("b/a");
  // The target is relative to the link's own folder, so it leads to the b beside it; following it
  // would list b's contents a second time.
  fs::create_directory_symlink("b", root_ / "link");
  EXPECT_EQ(Visit(root_.string()),
            (std::vector<std::string>{"d .", "f B", "f a.txt", "d b", "f b/a", "d b/c", "f b/c/z",
                                      "l link", "f \xc3\xa9"}));
}

TEST_F(WalkTest, RootLinkIsResolvedOnce) {
  fs::create_directory(root_ / "real");
  Touch("real/f");
  fs::create_directory_symlink("real", root_ / "via");
  // The paths are relative to the root as given, so the link's target name "real" does not appear.
  EXPECT_EQ(Visit((root_ / "via").string()), (std::vector<std::string>{"d .", "f f"}));
}

// A missing root still gets one visit, and the error the visitor returns becomes the walk's
// result.
TEST_F(WalkTest, ErrorsReachTheVisitor) {
  auto walked = Walk((root_ / "missing").string(),
                     [](const WalkEntry&, const base::Error& err) -> base::Expected<void> {
                       if (err) return base::Fail(err);
                       return {};
                     });
  ASSERT_FALSE(walked.has_value());
  EXPECT_NE(walked.error().text().find("no such file"), std::string::npos) << walked.error().text();
}

}  // namespace
}  // namespace fsutil
