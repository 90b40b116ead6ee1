#include <string>

#include "fsutil/glob.h"
#include "fsutil/path.h"
#include "internal/archive/archive.h"

namespace quorvel::archive {

namespace {

bool GlobOrFalse(std::string_view pattern, std::string_view path) {
  return fsutil::Glob(pattern, path).value_or(false);
}

}  // namespace

bool shouldExclude(const std::vector<std::string>& patterns, std::string_view path) {
  for (const std::string& pattern : patterns) {
    if (match(pattern, path)) return true;
  }
  return false;
}

// A trailing blank and a trailing "/" are dropped, a leading "!" negates;
// "**" patterns are plain text comparisons; a pattern that globs a folder
// above the path matches whether negated or not; a pattern without "/" is
// tested against the base name. A negated pattern acts on its own: it never
// takes back what another pattern excluded.
bool match(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return false;
  if (pattern.back() == ' ') pattern.remove_suffix(1);
  bool negated = !pattern.empty() && pattern.front() == '!';
  if (negated) pattern.remove_prefix(1);
  if (!pattern.empty() && pattern.back() == '/') pattern.remove_suffix(1);
  if (pattern.find("**") != std::string_view::npos) {
    return evalDblAsterisk(pattern, path) != negated;
  }
  if (matchFolder(pattern, path)) return true;
  if (pattern.find('/') == std::string_view::npos) path = fsutil::BaseName(path);
  auto matched = fsutil::Glob(pattern, path);
  if (!matched) return false;
  return *matched != negated;
}

bool evalDblAsterisk(std::string_view pattern, std::string_view path) {
  if (pattern.starts_with("**")) return path.ends_with(pattern.substr(2));
  if (pattern.ends_with("**")) return path.starts_with(pattern.substr(0, pattern.size() - 2));
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    size_t at = pattern.find("**", start);
    pieces.push_back(pattern.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  if (!path.starts_with(pieces.front())) return false;
  std::string_view rest = path.substr(pieces.front().size());
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    size_t at = rest.find(pieces[i]);
    if (at == std::string_view::npos) return false;
    rest = rest.substr(at + pieces[i].size());
  }
  std::string_view last = pieces.back();
  if (last.starts_with('/')) last.remove_prefix(1);
  return rest.ends_with(last);
}

bool matchFolder(std::string_view pattern, std::string_view path) {
  for (size_t slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/')) {
    path = path.substr(0, slash);
    if (GlobOrFalse(pattern, path)) return true;
  }
  return false;
}

}  // namespace quorvel::archive
