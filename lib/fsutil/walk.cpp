#include "fsutil/walk.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/format.h"

namespace fsutil {

base::Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return base::Error::New(base::Format("%s %s: %s", op, path, text));
}

namespace {

std::string ChildPath(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

base::Expected<std::vector<std::string>> ReadNames(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return base::Fail(PathError("open", path, errno));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
      names.emplace_back(d->d_name);
    }
    errno = 0;
  }
  int read_errno = errno;
  closedir(dir);
  if (read_errno != 0) return base::Fail(PathError("readdirent", path, read_errno));
  // std::string compares as unsigned bytes, which is the order required.
  std::sort(names.begin(), names.end());
  return names;
}

base::Expected<void> WalkFolder(WalkEntry& entry, const WalkVisitor& visit) {
  auto names = ReadNames(entry.path);
  if (!names) return visit(entry, names.error());
  BASE_TRY(visit(entry, base::Error()));
  for (const std::string& name : *names) {
    WalkEntry child;
    child.path = ChildPath(entry.path, name);
    child.rel = entry.rel == "." ? name : entry.rel + "/" + name;
    if (lstat(child.path.c_str(), &child.info) != 0) {
      base::Error err = PathError("lstat", child.path, errno);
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
  WalkEntry entry{.path = root, .rel = std::string(1, '.')};
  const char* op = "lstat";
  int rc = lstat(root.c_str(), &entry.info);
  if (rc == 0 && S_ISLNK(entry.info.st_mode)) {
    op = "stat";
    rc = stat(root.c_str(), &entry.info);
  }
  if (rc != 0) {
    base::Error err = PathError(op, root, errno);
    entry.info = {};
    return visit(entry, err);
  }
  if (S_ISDIR(entry.info.st_mode)) return WalkFolder(entry, visit);
  return visit(entry, base::Error());
}

}  // namespace fsutil
