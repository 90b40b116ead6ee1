/*
 * Decodes one UTF-8 code point from either end of a string; the backward decoder runs the forward
 * one on ever longer suffixes.
 */
#include "base/utf8.h"

namespace base {

size_t DecodeRune(std::string_view s, uint32_t* rune) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  size_t len;
  uint32_t r;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    r = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    r = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    r = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  // The smallest code point that needs each length, indexed by len: the bytes C0 80 give 0, below
  // kMin[2], so they are refused as overlong.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return len;
}

size_t DecodeLastRune(std::string_view s, uint32_t* rune) {
  // A sequence is at most 4 bytes: try each start position from the nearest.
  for (size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    uint32_t r = 0;
    // In "a\x80" the two-byte suffix decodes as 'a' with length 1, not 2, so the stray last byte
    // yields no rune.
    if (DecodeRune(s.substr(s.size() - len), &r) == len) {
      *rune = r;
      return len;
    }
  }
  return 0;
}

}  // namespace base
