/*
 * Decodes, escapes and trims text without using the locale. The two public decoders share one
 * routine that differs only in how it reads "+". The trimming functions return views into the
 * caller's bytes, which must outlive them, while the others build new strings.
 */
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

// Works in one pass over the input, so decoded bytes are not read again: "%2541" gives "%41", and
// "%2B" gives a "+" that stays a plus in a query too.
std::string Decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (plus_is_space && s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
               HexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::string PercentDecode(std::string_view s) { return Decode(s, false); }

std::string QueryDecode(std::string_view s) { return Decode(s, true); }

// Escapes each input character once, so existing references are escaped as well: "&lt;" becomes
// "&amp;lt;".
std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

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

// White space may take several bytes in UTF-8, so each end is stepped by whole characters. The
// second loop works on what the first left, and text of nothing but white space ends up empty.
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
