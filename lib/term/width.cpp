/*
 * Measures and cuts text by the terminal cells it fills. Width and Truncate both walk the text by
 * taking one unit at a time off its front with NextUnit, so the two agree on what a unit is and
 * how many cells it takes. NextUnit sorts out escape sequences first, then decodes UTF-8 and looks
 * the code point up in two range tables. No state is kept between calls.
 */
#include "term/width.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace term {
namespace {

struct Range {
  uint32_t first, last;
};

// Both tables must stay sorted and free of overlaps, with both ends of a range included: InRanges
// searches them by halves.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x18CFF},
    {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

template <size_t N>
bool InRanges(const Range (&ranges)[N], uint32_t rune) {
  // Finds the first range that starts after rune, so only the one before it can hold rune. For
  // 0x0301 the search stops at 0x0483, and the range before, 0x0300 to 0x036F, holds it; 0x0400
  // stops at the same place but lies past 0x036F.
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), rune,
                             [](uint32_t r, const Range& range) { return r < range.first; });
  // A rune below the first range has no range before it, and std::prev must not run then.
  return it != std::begin(ranges) && rune <= std::prev(it)->last;
}

// Decodes the UTF-8 sequence at the start of s; 0 when it is invalid.
size_t Decode(std::string_view s, uint32_t* rune) {
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || s.size() < len) return 0;
  // Keeps the payload bits of the lead byte: five, four or three for lengths 2, 3 and 4. For C3
  // A9, 0xC3 & 0x1F is 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  uint32_t r = b0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  *rune = r;
  return len;
}

// Length of the escape sequence at the start of s (which begins with ESC).
size_t EscapeLength(std::string_view s) {
  if (s.size() < 2) return s.size();
  size_t i = 2;
  if (s[1] == '[') {  // CSI: parameters, then one final byte
    while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
    // Without a final byte i stops at the end, and the bound keeps the length within s.
    return std::min(i + 1, s.size());
  }
  if (s[1] == ']') {  // OSC: up to BEL or ESC backslash
    for (; i < s.size(); ++i) {
      if (s[i] == '\a') return i + 1;
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    }
    return s.size();
  }
  return 2;
}

// The bytes and the cells of the unit at the start of text (not empty): an
// escape sequence, a character, or an invalid byte.
std::pair<size_t, size_t> NextUnit(std::string_view text) {
  // Must come before decoding, which would take ESC alone as a control character and count the
  // rest of the sequence as text.
  if (text[0] == '\x1b') return {EscapeLength(text), 0};
  uint32_t rune = 0;
  size_t len = Decode(text, &rune);
  // Stepping over a single byte keeps the callers' loops moving and lets decoding resume at the
  // next one.
  if (len == 0) return {1, 1};
  if (rune < 0x20 || (rune >= 0x7F && rune < 0xA0) || InRanges(kZeroWidth, rune)) return {len, 0};
  return {len, InRanges(kWide, rune) ? 2 : 1};
}

}  // namespace

size_t Width(std::string_view text) {
  size_t width = 0;
  while (!text.empty()) {
    auto [bytes, cells] = NextUnit(text);
    width += cells;
    text.remove_prefix(bytes);
  }
  return width;
}

std::string Truncate(std::string_view text, size_t width) {
  if (Width(text) <= width) return std::string(text);
  if (width == 0) return "";
  static constexpr std::string_view kEllipsis = "…";
  // One cell is kept for the ellipsis; width is at least 1 here, so this can't wrap.
  const size_t room = width - 1;
  size_t used = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto [bytes, cells] = NextUnit(rest);
    // Units of no cells still pass when the room is used up, so a combining mark stays with its
    // letter.
    if (used + cells > room) break;
    used += cells;
    rest.remove_prefix(bytes);
  }
  std::string out(text.substr(0, text.size() - rest.size()));
  out.append(kEllipsis);
  return out;
}

}  // namespace term
