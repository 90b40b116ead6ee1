/*
 * Turns a path pattern into the existing paths that match it. Expand splits at the last slash,
 * expands the folder part by calling itself if that part has wildcards, and lets MatchIn test the
 * names in each folder found. Matches come folder by folder, sorted by name within each.
 */
#include "fsutil/expand.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "fsutil/glob.h"
#include "fsutil/path.h"

namespace fsutil {
namespace {

// The backslash counts too, so an escaped name goes through Glob instead of being looked up as
// written.
bool HasMeta(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder part of a pattern, as the matches are to be named by it.
std::string FolderOf(std::string_view dir) {
  if (dir.empty()) return ".";
  if (dir == "/") return "/";
  return std::string(dir.substr(0, dir.size() - 1));
}

std::vector<std::string> SortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

base::Expected<void> MatchIn(const std::string& dir, std::string_view pattern,
                             std::vector<std::string>& out) {
  struct stat st;
  // A folder pattern may also match plain files; those, and missing folders, add no matches and no
  // error.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  for (const std::string& name : SortedNames(dir)) {
    BASE_ASSIGN_OR_RETURN(auto matched, Glob(pattern, name));
    // Names in the current folder stay bare: "*.c" gives "a.c", not "./a.c".
    if (matched) out.push_back(dir == "." ? name : JoinPath(dir, name));
  }
  return {};
}

}  // namespace

base::Expected<std::vector<std::string>> Expand(std::string_view pattern) {
  // A malformed pattern is refused whatever exists.
  BASE_TRY(Glob(pattern, ""));
  std::vector<std::string> out;
  if (!HasMeta(pattern)) {
    if (Exists(std::string(pattern))) out.emplace_back(pattern);
    return out;
  }
  size_t slash = pattern.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? "" : pattern.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  std::string folder = FolderOf(dir);
  if (!HasMeta(folder)) {
    BASE_TRY(MatchIn(folder, file, out));
    return out;
  }
  BASE_ASSIGN_OR_RETURN(auto folders, Expand(folder));
  for (const std::string& f : folders) BASE_TRY(MatchIn(f, file, out));
  return out;
}

}  // namespace fsutil
