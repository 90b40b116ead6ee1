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
  base::Channel<base::Error>& GetErrors() override;
  base::Channel<FileEvent>& GetEvents() override;

 private:
  friend class OSFileWatcherFactory;
  struct Impl;
  explicit OSFileWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class OSFileWatcherFactory : public FileWatcherFactory {
 public:
  // A watcher whose event channel holds one event.
  base::Expected<std::unique_ptr<FileWatcher>> Create() override;
};

}  // namespace quorvel::appdev
