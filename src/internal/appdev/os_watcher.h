// File watching on the operating system's notifications (inotify).
#pragma once

#include <memory>
#include <string_view>

#include "internal/appdev/watcher.h"

namespace quorvel::appdev {

// Watches files through the folders that hold them, so that a file an
// editor replaces (a new file renamed over it) stays watched. Events name
// the path as it was added. A write is reported when a writer closes the
// file or a file is renamed onto it.
class OSFileWatcher : public FileWatcher {
 public:
  ~OSFileWatcher() override;

  // A path that does not exist cannot be added.
  base::Expected<void> Add(std::string_view path) override;
  base::Expected<void> Close() override;
  NoticeChannel& GetNotices() override;

 private:
  friend class OSFileWatcherFactory;
  struct Impl;
  explicit OSFileWatcher(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Watchers that read their notifications on executor (an event loop run by
// one thread, on which every call of theirs is made).
class OSFileWatcherFactory : public FileWatcherFactory {
 public:
  explicit OSFileWatcherFactory(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  // A watcher whose channel holds one notice.
  base::Expected<std::unique_ptr<FileWatcher>> Create() override;

 private:
  asio::any_io_executor executor_;
};

}  // namespace quorvel::appdev
