#include "base/strings.h"

#include <cstdint>

#include "base/utf8.h"

namespace base {
namespace {

// Characters with the Unicode White_Space property.
bool IsSpace(uint32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  for (;;) {
    uint32_t c = 0;
    size_t len = DecodeRune(s, &c);
    if (len == 0 || !IsSpace(c)) break;
    s.remove_prefix(len);
  }
  for (;;) {
    uint32_t c = 0;
    size_t len = DecodeLastRune(s, &c);
    if (len == 0 || !IsSpace(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

}  // namespace base
