// Watching the app's module file: write notifications, at most one pass per
// interval, handed to the app loop over a channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/channel.h"
#include "base/error.h"

namespace quorvel::appdev {

// Operations a file event can carry; one event can carry several.
enum FileOp : uint32_t {
  kFileCreate = 1 << 0,
  kFileWrite = 1 << 1,
  kFileRemove = 1 << 2,
  kFileRename = 1 << 3,
  kFileChmod = 1 << 4,
};

struct FileEvent {
  std::string Path;
  uint32_t Ops = 0;
  bool Has(FileOp op) const { return (Ops & op) != 0; }
};

// The operating system's notifications for the paths added to it.
class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  virtual base::Expected<void> Add(std::string_view path) = 0;
  // Stops watching and closes both channels.
  virtual base::Expected<void> Close() = 0;
  virtual base::Channel<base::Error>& GetErrors() = 0;
  virtual base::Channel<FileEvent>& GetEvents() = 0;
};

class FileWatcherFactory {
 public:
  virtual ~FileWatcherFactory() = default;
  virtual base::Expected<std::unique_ptr<FileWatcher>> Create() = 0;
};

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual time_point Now() = 0;
  virtual duration Since(time_point t) = 0;
};

// The system's monotonic clock.
class TimeClock : public Clock {
 public:
  time_point Now() override;
  duration Since(time_point t) override;
};

using ChangeChannel = base::Channel<std::string>;

// The watch task and its channel of changed paths. Destroying it stops the
// task and waits for it.
class AppChangeWatch {
 public:
  AppChangeWatch(std::shared_ptr<ChangeChannel> changes, std::jthread task)
      : changes_(std::move(changes)), task_(std::move(task)) {}
  AppChangeWatch(AppChangeWatch&&) = default;
  AppChangeWatch& operator=(AppChangeWatch&&) = default;

  // Closed when the watcher stops by itself (or the watch is destroyed).
  ChangeChannel& Changes() { return *changes_; }

 private:
  std::shared_ptr<ChangeChannel> changes_;
  std::jthread task_;
};

// Watches path through a watcher from factory. A write passes when more than
// interval has gone by since the last pass; a write that comes sooner is
// held back and passed once the interval is over, so no save is lost
// (writes held back together make one pass). Each pass sends the path on the
// change channel, which takes one path at a time. The clock must outlive the
// watch. Errors of Create and Add are returned; the watcher is closed after
// a failed Add.
base::Expected<AppChangeWatch> WatchAppChanges(std::string path, FileWatcherFactory& factory,
                                               Clock& clock, Clock::duration interval);

}  // namespace quorvel::appdev
