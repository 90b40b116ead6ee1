/*
 * Works on the text of a path and never asks the file system, so ".." cancels the name before it
 * even where that name is a symbolic link. JoinPath leaves all tidying to CleanPath. BaseName and
 * SplitPath return views into their argument, which must outlive them.
 */
#include "fsutil/path.h"

namespace fsutil {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> out;
  size_t dotdots = 0;  // leading ".." elements of a relative path, which stay
  for (size_t i = 0; i < path.size();) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // Only names after the kept ".." can be cancelled: "../../x/.." loses x and stays "../..". A
      // rooted path keeps dotdots at 0, so ".." at its root is simply dropped.
      if (out.size() > dotdots) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
        ++dotdots;
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string result = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result += '/';
    result += out[k];
  }
  return result.empty() ? "." : result;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  // Doubled slashes do no harm here: "t" and "/etc" make "t//etc", which cleans to "t/etc".
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string_view BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> elems;
  if (!path.empty() && path.front() == '/') elems.push_back("/");
  for (size_t i = 0; i < path.size();) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(i, end - i);
    if (!elem.empty() && elem != ".") elems.push_back(elem);
    i = end + 1;
  }
  return elems;
}

}  // namespace fsutil
