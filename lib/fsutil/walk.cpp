#include "fsutil/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "files/files.h"

namespace fsutil {

namespace {

// Sets `out` to the path of `name` in `dir`, in the room `out` already has.
void SetChildPath(std::string& out, const std::string& dir, const std::string& name) {
  if (dir == ".") {
    out = name;
    return;
  }
  out = dir;
  if (!dir.empty() && dir.back() != '/') out += '/';
  out += name;
}

// An open folder, closed on every way out.
struct Folder {
  DIR* dir = nullptr;
  ~Folder() {
    if (dir != nullptr) closedir(dir);
  }
};

// Opens the folder `entry` names in its parent (a symbolic link only at the
// root, which was resolved by stat) and reads its names in byte order.
base::Expected<std::vector<std::string>> ReadNames(const WalkEntry& entry, Folder& folder) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (entry.rel == "." ? 0 : O_NOFOLLOW);
  int fd = openat(entry.dir_fd, entry.name.c_str(), flags);
  if (fd < 0) return base::Fail(files::PathError("open", entry.path, errno));
  folder.dir = fdopendir(fd);
  if (folder.dir == nullptr) {
    int errnum = errno;
    close(fd);
    return base::Fail(files::PathError("open", entry.path, errnum));
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* d = readdir(folder.dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
      names.emplace_back(d->d_name);
    }
    errno = 0;
  }
  if (errno != 0) return base::Fail(files::PathError("readdirent", entry.path, errno));
  // std::string compares as unsigned bytes, which is the order required.
  std::sort(names.begin(), names.end());
  return names;
}

base::Expected<void> WalkFolder(WalkEntry& entry, const WalkVisitor& visit) {
  Folder folder;
  auto names = ReadNames(entry, folder);
  if (!names) return visit(entry, names.error());
  BASE_TRY(visit(entry, base::Error()));
  WalkEntry child;
  child.dir_fd = dirfd(folder.dir);
  for (std::string& name : *names) {
    SetChildPath(child.path, entry.path, name);
    SetChildPath(child.rel, entry.rel, name);
    child.name = std::move(name);
    if (fstatat(child.dir_fd, child.name.c_str(), &child.info, AT_SYMLINK_NOFOLLOW) != 0) {
      base::Error err = files::PathError("lstat", child.path, errno);
      child.info = {};
      BASE_TRY(visit(child, err));
      continue;
    }
    if (S_ISDIR(child.info.st_mode)) {
      BASE_TRY(WalkFolder(child, visit));
    } else {
      BASE_TRY(visit(child, base::Error()));
    }
  }
  return {};
}

}  // namespace

base::Expected<void> Walk(const std::string& root, const WalkVisitor& visit) {
  WalkEntry entry{.path = root, .rel = std::string(1, '.'), .dir_fd = AT_FDCWD, .name = root};
  const char* op = "lstat";
  int rc = lstat(root.c_str(), &entry.info);
  if (rc == 0 && S_ISLNK(entry.info.st_mode)) {
    op = "stat";
    rc = stat(root.c_str(), &entry.info);
  }
  if (rc != 0) {
    base::Error err = files::PathError(op, root, errno);
    entry.info = {};
    return visit(entry, err);
  }
  if (S_ISDIR(entry.info.st_mode)) return WalkFolder(entry, visit);
  return visit(entry, base::Error());
}

}  // namespace fsutil
