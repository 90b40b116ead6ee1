// Watching the app's module file: write notifications, at most one pass per
// interval, handed to the app loop over a channel.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"
#include "base/error.h"

namespace quorvel::appdev {

namespace asio = boost::asio;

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

// What a watcher reports: a file event or an error of its own.
using WatchNotice = std::variant<FileEvent, base::Error>;
// Closed when the watcher stops.
using NoticeChannel = asio::experimental::channel<void(boost::system::error_code, WatchNotice)>;

// The operating system's notifications for the paths added to it. Events
// and errors come on one channel, in the order they arose, so that one wait
// takes whichever comes first and nothing is lost between two waits.
class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  virtual base::Expected<void> Add(std::string_view path) = 0;
  // Stops watching and closes the channel.
  virtual base::Expected<void> Close() = 0;
  virtual NoticeChannel& GetNotices() = 0;
};

class FileWatcherFactory {
 public:
  virtual ~FileWatcherFactory() = default;
  virtual base::Expected<std::unique_ptr<FileWatcher>> Create() = 0;
};

// The watcher's clock, of the one home of clocks.
using Clock = base::Clock;
using TimeClock = base::TimeClock;

// Takes one path at a time: a send waits until the app loop receives.
using ChangeChannel = asio::experimental::channel<void(boost::system::error_code, std::string)>;

// The watch task and its channel of changed paths. Destroying it (on the
// executor's thread, or once the executor has stopped) ends the task.
class AppChangeWatch {
 public:
  AppChangeWatch(std::shared_ptr<ChangeChannel> changes, std::shared_ptr<FileWatcher> watcher)
      : changes_(std::move(changes)), watcher_(std::move(watcher)) {}
  AppChangeWatch(AppChangeWatch&&) = default;
  AppChangeWatch& operator=(AppChangeWatch&&) = default;
  ~AppChangeWatch();

  // Closed when the watcher stops by itself (or the watch is destroyed).
  ChangeChannel& Changes() { return *changes_; }

 private:
  std::shared_ptr<ChangeChannel> changes_;
  std::shared_ptr<FileWatcher> watcher_;
};

// Watches path through a watcher from factory, on executor (an event loop
// run by one thread). A write passes when more than interval has gone by
// since the last pass; a write that comes sooner is held back and passed
// once the interval is over, so no save is lost (writes held back together
// make one pass). Each pass sends the path on the change channel. The clock
// must outlive the watch. Errors of Create and Add are returned; the watcher
// is closed after a failed Add.
base::Expected<AppChangeWatch> WatchAppChanges(asio::any_io_executor executor, std::string path,
                                               FileWatcherFactory& factory, Clock& clock,
                                               Clock::duration interval);

}  // namespace quorvel::appdev
