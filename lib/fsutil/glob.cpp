#include "fsutil/glob.h"

#include <optional>

namespace fsutil {

const base::Error ErrBadPattern = base::Error::New("syntax error in pattern");

namespace {

// Decodes the character at s[i] and advances i past it.
char32_t NextChar(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len <= 1 || i + len > s.size()) {
    ++i;
    return b;
  }
  char32_t c = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return b;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += len;
  return c;
}

// One character of a class, possibly escaped; nullopt when the class is
// malformed at this point.
std::optional<char32_t> ClassChar(std::string_view p, size_t& i) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return std::nullopt;
  if (p[i] == '\\') {
    if (++i >= p.size()) return std::nullopt;
  }
  char32_t c = NextChar(p, i);
  if (i >= p.size()) return std::nullopt;  // the class is never closed
  return c;
}

// Reads the class that starts after "[" at p[i] and tells whether c belongs
// to it; i ends past the closing "]". nullopt for a malformed class.
std::optional<bool> MatchClass(std::string_view p, size_t& i, char32_t c) {
  bool negated = i < p.size() && p[i] == '^';
  if (negated) ++i;
  bool found = false;
  for (int ranges = 0;; ++ranges) {
    if (ranges > 0 && i < p.size() && p[i] == ']') {
      ++i;
      break;
    }
    auto lo = ClassChar(p, i);
    if (!lo) return std::nullopt;
    char32_t hi = *lo;
    if (p[i] == '-') {
      ++i;
      auto h = ClassChar(p, i);
      if (!h || *h < *lo) return std::nullopt;
      hi = *h;
    }
    if (*lo <= c && c <= hi) found = true;
  }
  return found != negated;
}

bool WellFormed(std::string_view p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return false;
      ++i;
      NextChar(p, i);
    } else if (p[i] == '[') {
      ++i;
      if (!MatchClass(p, i, 0)) return false;
    } else {
      ++i;
    }
  }
  return true;
}

// Splits off the next chunk: whether stars lead it, and the text up to the
// next star outside a class.
std::string_view ScanChunk(std::string_view& pattern, bool& star) {
  star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool in_class = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    } else if (c == '*' && !in_class) {
      break;
    }
  }
  std::string_view chunk = pattern.substr(0, i);
  pattern.remove_prefix(i);
  return chunk;
}

// Matches a star-free chunk at the start of s; gives what is left of s. The
// pattern has been checked to be well formed.
std::optional<std::string_view> MatchChunk(std::string_view chunk, std::string_view s) {
  size_t i = 0, j = 0;
  while (i < chunk.size()) {
    if (j >= s.size()) return std::nullopt;
    char c = chunk[i];
    if (c == '[') {
      char32_t ch = NextChar(s, j);
      ++i;
      if (!MatchClass(chunk, i, ch).value_or(false)) return std::nullopt;
    } else if (c == '?') {
      if (s[j] == '/') return std::nullopt;
      NextChar(s, j);
      ++i;
    } else {
      if (c == '\\') ++i;
      if (chunk[i] != s[j]) return std::nullopt;
      ++i;
      ++j;
    }
  }
  return s.substr(j);
}

}  // namespace

base::Expected<bool> Glob(std::string_view pattern, std::string_view name) {
  if (!WellFormed(pattern)) return base::Fail(ErrBadPattern);
  while (!pattern.empty()) {
    bool star;
    std::string_view chunk = ScanChunk(pattern, star);
    if (star && chunk.empty()) return name.find('/') == std::string_view::npos;
    // The chunk is taken at its first possible place: a later star can still
    // absorb what an earlier choice leaves, since stars never cross "/".
    auto rest = MatchChunk(chunk, name);
    if (rest && (rest->empty() || !pattern.empty())) {
      name = *rest;
      continue;
    }
    bool matched = false;
    if (star) {
      for (size_t k = 0; k < name.size() && name[k] != '/'; ++k) {
        rest = MatchChunk(chunk, name.substr(k + 1));
        if (rest && (!pattern.empty() || rest->empty())) {
          name = *rest;
          matched = true;
          break;
        }
      }
    }
    if (!matched) return false;
  }
  return name.empty();
}

}  // namespace fsutil
