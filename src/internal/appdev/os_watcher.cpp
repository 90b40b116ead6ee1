#include "internal/appdev/os_watcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace quorvel::appdev {

namespace asio = boost::asio;

namespace {

constexpr uint32_t kFolderMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;

base::Error LowercaseErrnoError(int err) {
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

struct OSFileWatcher::Impl : std::enable_shared_from_this<Impl> {
  Impl(const asio::any_io_executor& executor, int fd)
      : notices(executor, 1), descriptor(executor, fd) {}

  // One watched folder: the names in it that were added, with the paths
  // they were added as; a folder added itself reports every name in it.
  struct Folder {
    std::string path;
    bool whole = false;
    std::map<std::string, std::string> names;
  };

  NoticeChannel notices;
  asio::posix::stream_descriptor descriptor;
  std::map<int, Folder> folders;  // by watch descriptor
  bool closed = false;

  void Start() {
    asio::co_spawn(descriptor.get_executor(), Read(shared_from_this()), asio::detached);
  }

  // The events for one notification, by the paths it concerns.
  std::vector<FileEvent> EventsFor(const inotify_event& e, const std::string& name) {
    std::vector<FileEvent> out;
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
    if (closed) return base::Fail("watcher is closed");
    int wd = inotify_add_watch(descriptor.native_handle(), folder_path.c_str(), kFolderMask);
    if (wd < 0) return base::Fail(LowercaseErrnoError(errno));
    Folder& folder = folders[wd];
    folder.path = folder_path;
    if (name.empty()) {
      folder.whole = true;
    } else {
      folder.names[name] = path;
    }
    return {};
  }

  // The events of the notifications in buf, and whether every watched
  // folder is gone after them (the watcher then stops by itself).
  std::pair<std::vector<FileEvent>, bool> Parse(const char* buf, size_t n) {
    std::vector<FileEvent> out;
    for (size_t offset = 0; offset + sizeof(inotify_event) <= n;) {
      // The buffer need not be aligned for inotify_event.
      inotify_event e;
      std::memcpy(&e, buf + offset, sizeof e);
      const char* name_start = buf + offset + sizeof e;
      offset += sizeof e + e.len;
      if (offset > n) break;
      std::string name(name_start, strnlen(name_start, e.len));  // padded with NULs
      for (FileEvent& event : EventsFor(e, name)) out.push_back(std::move(event));
      if ((e.mask & IN_IGNORED) && folders.empty()) return {std::move(out), true};
    }
    return {std::move(out), false};
  }

  // Hands on the events of the notifications in buf, waiting while the
  // channel is full (the kernel holds further notifications meanwhile).
  // False once the channel is closed or every watched folder is gone.
  asio::awaitable<bool> Deliver(const char* buf, size_t n) {
    auto [events, all_gone] = Parse(buf, n);
    for (FileEvent& event : events) {
      auto [ec] =
          co_await notices.async_send(boost::system::error_code{}, WatchNotice(std::move(event)),
                                      asio::as_tuple(asio::use_awaitable));
      if (ec) co_return false;
    }
    co_return !all_gone;
  }

  static asio::awaitable<void> Read(std::shared_ptr<Impl> self) {
    std::vector<char> buf(16 * 1024);
    for (;;) {
      auto [ec, n] = co_await self->descriptor.async_read_some(asio::buffer(buf),
                                                               asio::as_tuple(asio::use_awaitable));
      if (self->closed) co_return;
      if (ec) {
        co_await self->notices.async_send(boost::system::error_code{},
                                          WatchNotice(base::Error::New(ec.message())),
                                          asio::as_tuple(asio::use_awaitable));
        break;
      }
      if (!co_await self->Deliver(buf.data(), n)) break;
    }
    self->notices.close();
  }
};

OSFileWatcher::OSFileWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

OSFileWatcher::~OSFileWatcher() { (void)Close(); }

base::Expected<void> OSFileWatcher::Add(std::string_view path_view) {
  std::string path(path_view);
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return base::Fail(LowercaseErrnoError(errno));
  if (S_ISDIR(st.st_mode)) return impl_->Watch(path, "", path);
  auto [folder, name] = SplitPath(path);
  BASE_TRY(impl_->Watch(folder, name, path));
  // A link is followed: changes of the file it names count as its own.
  struct stat link{};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return base::Fail(LowercaseErrnoError(errno));
    std::string target = real;
    std::free(real);
    auto [target_folder, target_name] = SplitPath(target);
    BASE_TRY(impl_->Watch(target_folder, target_name, path));
  }
  return {};
}

base::Expected<void> OSFileWatcher::Close() {
  if (impl_->closed) return {};
  impl_->closed = true;
  boost::system::error_code ignored;
  impl_->descriptor.close(ignored);
  impl_->notices.close();
  return {};
}

NoticeChannel& OSFileWatcher::GetNotices() { return impl_->notices; }

base::Expected<std::unique_ptr<FileWatcher>> OSFileWatcherFactory::Create() {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return base::Fail(LowercaseErrnoError(errno));
  auto impl = std::make_shared<OSFileWatcher::Impl>(executor_, fd);
  impl->Start();
  return std::unique_ptr<FileWatcher>(new OSFileWatcher(std::move(impl)));
}

}  // namespace quorvel::appdev
