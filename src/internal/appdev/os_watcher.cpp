#include "internal/appdev/os_watcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace quorvel::appdev {

namespace asio = boost::asio;

namespace {

constexpr uint32_t kFolderMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;

base::Error ErrnoError(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return base::Error::New(text);
}

// The folder that holds path and the name in it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

uint32_t OpsOf(uint32_t mask) {
  uint32_t ops = 0;
  if (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) ops |= kFileWrite;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= kFileCreate;
  if (mask & IN_DELETE) ops |= kFileRemove;
  if (mask & IN_MOVED_FROM) ops |= kFileRename;
  if (mask & IN_ATTRIB) ops |= kFileChmod;
  return ops;
}

}  // namespace

struct OSFileWatcher::Impl {
  explicit Impl(int fd) : descriptor(io, fd) {}

  // One watched folder: the names in it that were added, with the paths
  // they were added as; a folder added itself reports every name in it.
  struct Folder {
    std::string path;
    bool whole = false;
    std::map<std::string, std::string> names;
  };

  base::Channel<FileEvent> events{1};
  base::Channel<base::Error> errors{1};
  std::stop_source stop;
  asio::io_context io;
  asio::posix::stream_descriptor descriptor;
  std::mutex mu;
  std::map<int, Folder> folders;  // by watch descriptor; guarded by mu
  std::thread thread;
  bool closed = false;  // guarded by mu

  void Start() {
    asio::co_spawn(io, Read(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  // The events for one notification, by the paths it concerns.
  std::vector<FileEvent> EventsFor(const inotify_event& e, const std::string& name) {
    std::vector<FileEvent> out;
    std::lock_guard lock(mu);
    if (e.mask & IN_Q_OVERFLOW) {
      // Notifications were lost: a write may be among them.
      for (const auto& [wd, folder] : folders) {
        for (const auto& [name, path] : folder.names) out.push_back({path, kFileWrite});
      }
      return out;
    }
    auto it = folders.find(e.wd);
    if (it == folders.end()) return out;
    if (e.mask & IN_IGNORED) {
      folders.erase(it);
      return out;
    }
    uint32_t ops = OpsOf(e.mask);
    if (ops == 0 || name.empty()) return out;
    const Folder& folder = it->second;
    if (auto named = folder.names.find(name); named != folder.names.end()) {
      out.push_back({named->second, ops});
    } else if (folder.whole) {
      out.push_back({folder.path + "/" + name, ops});
    }
    return out;
  }

  // Watches folder for the name in it (every name when name is empty),
  // reported as path.
  base::Expected<void> Watch(const std::string& folder_path, const std::string& name,
                             const std::string& path) {
    std::lock_guard lock(mu);
    if (closed) return base::Fail("watcher is closed");
    int wd = inotify_add_watch(descriptor.native_handle(), folder_path.c_str(), kFolderMask);
    if (wd < 0) return base::Fail(ErrnoError(errno));
    Folder& folder = folders[wd];
    folder.path = folder_path;
    if (name.empty()) {
      folder.whole = true;
    } else {
      folder.names[name] = path;
    }
    return {};
  }

  bool NothingWatched() {
    std::lock_guard lock(mu);
    return folders.empty();
  }

  enum class Delivered { kAll, kStopped, kNothingWatched };

  // Hands on the events of the notifications in buf, waiting while the
  // channel is full (the kernel holds further notifications meanwhile).
  Delivered Deliver(const char* buf, size_t n) {
    for (size_t offset = 0; offset + sizeof(inotify_event) <= n;) {
      // The buffer need not be aligned for inotify_event.
      inotify_event e;
      std::memcpy(&e, buf + offset, sizeof e);
      const char* name_start = buf + offset + sizeof e;
      offset += sizeof e + e.len;
      if (offset > n) break;
      std::string name(name_start, strnlen(name_start, e.len));  // padded with NULs
      for (FileEvent& event : EventsFor(e, name)) {
        if (!events.Send(std::move(event), stop.get_token())) return Delivered::kStopped;
      }
      if ((e.mask & IN_IGNORED) && NothingWatched()) return Delivered::kNothingWatched;
    }
    return Delivered::kAll;
  }

  asio::awaitable<void> Read() {
    std::vector<char> buf(16 * 1024);
    for (;;) {
      auto [ec, n] = co_await descriptor.async_read_some(asio::buffer(buf),
                                                         asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        errors.Send(base::Error::New(ec.message()), stop.get_token());
        break;
      }
      Delivered delivered = Deliver(buf.data(), n);
      if (delivered == Delivered::kStopped) co_return;
      // With every watched folder gone the watcher stops by itself.
      if (delivered == Delivered::kNothingWatched) break;
    }
    events.Close();
    errors.Close();
  }
};

OSFileWatcher::OSFileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

OSFileWatcher::~OSFileWatcher() { (void)Close(); }

base::Expected<void> OSFileWatcher::Add(std::string_view path_view) {
  std::string path(path_view);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return base::Fail(ErrnoError(errno));
  if (S_ISDIR(st.st_mode)) return impl_->Watch(path, "", path);
  auto [folder, name] = SplitPath(path);
  BASE_TRY(impl_->Watch(folder, name, path));
  // A link is followed: changes of the file it names count as its own.
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return base::Fail(ErrnoError(errno));
    std::string target = real;
    std::free(real);
    auto [target_folder, target_name] = SplitPath(target);
    BASE_TRY(impl_->Watch(target_folder, target_name, path));
  }
  return {};
}

base::Expected<void> OSFileWatcher::Close() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return {};
    impl_->closed = true;
  }
  impl_->stop.request_stop();
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->events.Close();
  impl_->errors.Close();
  return {};
}

base::Channel<base::Error>& OSFileWatcher::GetErrors() { return impl_->errors; }

base::Channel<FileEvent>& OSFileWatcher::GetEvents() { return impl_->events; }

base::Expected<std::unique_ptr<FileWatcher>> OSFileWatcherFactory::Create() {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return base::Fail(ErrnoError(errno));
  auto impl = std::make_unique<OSFileWatcher::Impl>(fd);
  impl->Start();
  return std::unique_ptr<FileWatcher>(new OSFileWatcher(std::move(impl)));
}

}  // namespace quorvel::appdev
