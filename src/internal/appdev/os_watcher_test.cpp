#include "internal/appdev/os_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace quorvel::appdev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class OSWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-watch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    module_ = (dir_ / "app.py").string();
    Write(module_, "v0");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
  }
  // What editors do that save to a new file and rename it over the old one.
  void WriteAndRename(const std::string& text) {
    fs::path tmp = dir_ / ".app.py.tmp";
    Write(tmp, text);
    fs::rename(tmp, module_);
  }

  fs::path dir_;
  std::string module_;
};

std::unique_ptr<FileWatcher> NewWatcher() {
  auto w = OSFileWatcherFactory().Create();
  EXPECT_TRUE(w) << w.error().text();
  return w ? std::move(*w) : nullptr;
}

TEST_F(OSWatcherTest, ReportsTheModulesOwnChangesByItsPath) {
  auto watcher = NewWatcher();
  ASSERT_TRUE(watcher->Add(module_));
  auto next = [&] { return watcher->GetEvents().ReceiveFor(10s); };

  Write(dir_ / "other.py", "x");  // a neighbour is not reported
  Write(module_, "v1");
  auto written = next();
  ASSERT_TRUE(written);
  EXPECT_EQ(written->Path, module_);
  EXPECT_EQ(written->Ops, kFileWrite);

  for (int save = 0; save < 2; ++save) {  // the watch survives the rename
    WriteAndRename("v" + std::to_string(2 + save));
    auto renamed = next();
    ASSERT_TRUE(renamed) << save;
    EXPECT_EQ(renamed->Path, module_);
    EXPECT_TRUE(renamed->Has(kFileWrite)) << save;
  }

  ASSERT_EQ(chmod(module_.c_str(), 0600), 0);
  auto attributes = next();
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->Ops, kFileChmod);

  fs::remove(module_);
  auto removed = next();
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->Ops, kFileRemove);

  ASSERT_TRUE(watcher->Close());
  EXPECT_TRUE(watcher->GetEvents().closed());
  EXPECT_TRUE(watcher->GetErrors().closed());
  EXPECT_TRUE(watcher->Close());  // twice is fine
}

TEST_F(OSWatcherTest, LinkIsFollowed) {
  fs::create_directory(dir_ / "real");
  fs::path target = dir_ / "real" / "app.py";
  Write(target, "v0");
  fs::path link = dir_ / "link.py";
  fs::create_symlink(target, link);
  auto watcher = NewWatcher();
  ASSERT_TRUE(watcher->Add(link.string()));
  Write(target, "v1");
  auto written = watcher->GetEvents().ReceiveFor(10s);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->Path, link.string());
  EXPECT_EQ(written->Ops, kFileWrite);
}

TEST_F(OSWatcherTest, MissingPathCannotBeAdded) {
  auto watcher = NewWatcher();
  auto added = watcher->Add((dir_ / "missing.py").string());
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text(), "no such file or directory");
}

TEST_F(OSWatcherTest, RemovedFolderStopsTheWatcher) {
  auto watcher = NewWatcher();
  ASSERT_TRUE(watcher->Add(module_));
  fs::remove_all(dir_);
  // The removal itself may be reported first.
  while (watcher->GetEvents().ReceiveFor(10s)) {
  }
  EXPECT_TRUE(watcher->GetEvents().closed());
}

TEST_F(OSWatcherTest, EverySaveRestartsAndQuickSavesMakeOnePass) {
  OSFileWatcherFactory factory;
  TimeClock clock;
  auto watch = WatchAppChanges(module_, factory, clock, 1s);
  ASSERT_TRUE(watch) << watch.error().text();
  ChangeChannel& changes = watch->Changes();

  // Saves right after the start are held back, then passed as one.
  Write(module_, "a");
  WriteAndRename("b");
  Write(module_, "c");
  EXPECT_EQ(changes.ReceiveFor(10s), module_);
  Write(dir_ / "other.py", "x");
  EXPECT_EQ(changes.ReceiveFor(2500ms), std::nullopt);

  // Long after the last pass, a save passes at once, rename or not.
  WriteAndRename("d");
  EXPECT_EQ(changes.ReceiveFor(10s), module_);
  EXPECT_EQ(changes.ReceiveFor(2500ms), std::nullopt);
  Write(module_, "e");
  EXPECT_EQ(changes.ReceiveFor(10s), module_);
}

TEST_F(OSWatcherTest, UnwatchablePathIsReported) {
  OSFileWatcherFactory factory;
  TimeClock clock;
  auto watch = WatchAppChanges((dir_ / "nope.py").string(), factory, clock, 1s);
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error().text(), "no such file or directory");
}

}  // namespace
}  // namespace quorvel::appdev
