/*
 * Drives a real file watcher, and the change watch built on it, against files in a fresh temporary
 * directory. A test gets a FileWatcher from the factory, adds a path, changes the disk and turns
 * the io_context itself, since nothing else runs the loop, until a notice arrives or time runs
 * out. The last two tests go through WatchAppChanges instead, with an interval of one second, and
 * the first of them reads the changed path from its channel.
 */
#include "internal/appdev/os_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <variant>

namespace quorvel::appdev {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class OSWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/qv-watch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    module_ = (dir_ / "app.py").string();
    Write(module_, "v0");
  }
  // Removing a directory that is already gone is no error, which the test that deletes dir_ itself
  // relies on.
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
  }
  // What editors do that save to a new file and rename it over the old one.
  void WriteAndRename(const std::string& text) {
    // The new file is made in the same directory, since a rename cannot cross file systems.
    fs::path tmp = dir_ / ".app.py.tmp";
    Write(tmp, text);
    fs::rename(tmp, module_);
  }

  std::unique_ptr<FileWatcher> NewWatcher() {
    auto w = factory_.Create();
    EXPECT_TRUE(w) << w.error().text();
    return w ? std::move(*w) : nullptr;
  }

  // Turns the loop until a value comes on the channel or timeout is over.
  template <typename Channel, typename T>
  std::optional<T> Receive(Channel& channel, std::chrono::milliseconds timeout) {
    std::optional<T> got;
    auto end = std::chrono::steady_clock::now() + timeout;
    // try_receive takes only a value that is ready, so the loop alternates it with runs of at most
    // 10 ms; a closed channel ends the wait before the timeout.
    while (!got && channel.is_open() && std::chrono::steady_clock::now() < end) {
      channel.try_receive([&](boost::system::error_code ec, T value) {
        if (!ec) got = std::move(value);
      });
      // A context that ran out of work stays stopped, and run_for would then return at once
      // without running handlers.
      io_.restart();
      if (!got) io_.run_for(10ms);
    }
    return got;
  }
  std::optional<FileEvent> Next(FileWatcher& watcher, std::chrono::milliseconds timeout = 10s) {
    auto notice = Receive<NoticeChannel, WatchNotice>(watcher.GetNotices(), timeout);
    if (!notice) return std::nullopt;
    EXPECT_TRUE(std::holds_alternative<FileEvent>(*notice));
    return std::get<FileEvent>(*notice);
  }
  std::optional<std::string> NextChange(ChangeChannel& changes, std::chrono::milliseconds timeout) {
    return Receive<ChangeChannel, std::string>(changes, timeout);
  }

  fs::path dir_;
  std::string module_;
  asio::io_context io_;
  // Built from io_, so it has to stay declared after it.
  OSFileWatcherFactory factory_{io_.get_executor()};
};

TEST_F(OSWatcherTest, ReportsTheModulesOwnChangesByItsPath) {
  auto watcher = NewWatcher();
  ASSERT_TRUE(watcher->Add(module_));
  auto next = [&] { return Next(*watcher); };

  Write(dir_ / "other.py", "x");  // a neighbour is not reported
  Write(module_, "v1");
  // The neighbour was written first, so a notice for it would arrive here and fail the path check.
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
  EXPECT_FALSE(watcher->GetNotices().is_open());
  EXPECT_TRUE(watcher->Close());  // twice is fine
}

TEST_F(OSWatcherTest, LinkIsFollowed) {
  // The target lies in another directory than the link, so watching the link's directory alone
  // would miss the write.
  fs::create_directory(dir_ / "real");
  fs::path target = dir_ / "real" / "app.py";
  Write(target, "v0");
  fs::path link = dir_ / "link.py";
  fs::create_symlink(target, link);
  auto watcher = NewWatcher();
  ASSERT_TRUE(watcher->Add(link.string()));
  Write(target, "v1");
  auto written = Next(*watcher);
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
  while (Next(*watcher)) {
  }
  // Next also gives nothing after ten quiet seconds; a closed channel shows that the watcher
  // stopped.
  EXPECT_FALSE(watcher->GetNotices().is_open());
}

TEST_F(OSWatcherTest, EverySaveRestartsAndQuickSavesMakeOnePass) {
  TimeClock clock;
  auto watch = WatchAppChanges(io_.get_executor(), module_, factory_, clock, 1s);
  ASSERT_TRUE(watch) << watch.error().text();
  ChangeChannel& changes = watch->Changes();

  // Saves right after the start are held back, then passed as one.
  Write(module_, "a");
  WriteAndRename("b");
  Write(module_, "c");
  EXPECT_EQ(NextChange(changes, 10s), module_);
  Write(dir_ / "other.py", "x");
  // 2500 ms is well over the 1s interval, so a second pass held back for the saves above would
  // show up here.
  EXPECT_EQ(NextChange(changes, 2500ms), std::nullopt);

  // Long after the last pass, a save passes at once, rename or not.
  WriteAndRename("d");
  EXPECT_EQ(NextChange(changes, 10s), module_);
  EXPECT_EQ(NextChange(changes, 2500ms), std::nullopt);
  Write(module_, "e");
  EXPECT_EQ(NextChange(changes, 10s), module_);
}

TEST_F(OSWatcherTest, UnwatchablePathIsReported) {
  TimeClock clock;
  auto watch =
      WatchAppChanges(io_.get_executor(), (dir_ / "nope.py").string(), factory_, clock, 1s);
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error().text(), "no such file or directory");
}

}  // namespace
}  // namespace quorvel::appdev
