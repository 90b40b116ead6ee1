/*
 * Appends strings, doubles and integers as JSON text to a buffer the caller owns, keeping no state
 * between calls. Strings are scanned once, with unchanged stretches copied in bulk and other bytes
 * escaped or replaced. Doubles are first turned into shortest scientific digits, which are then
 * laid out again in plain or exponent notation.
 */
#include "graphql/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace gqlserver {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid
// (overlong forms, surrogates and code points past U+10FFFF are invalid).
size_t Utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // The bounds test comes first, so a sequence cut off by the end of the text counts as invalid
  // and is not read past.
  auto cont = [&](size_t k) { return k < s.size() && (at(k) & 0xC0) == 0x80; };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms, so two-byte sequences begin at C2; stray
  // continuation bytes 80 to BF match no range and reach the final 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = at(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = at(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  size_t run = 0;  // start of the bytes still to copy unchanged
  // This does not move run, so each caller must set run past the byte it handled, or that byte
  // would be copied again.
  auto flush = [&] { out.append(text.data() + run, i - run); };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t n = Utf8Length(text, i);
      if (n > 0) {
        i += n;
        continue;
      }
      flush();
      // Only one byte is skipped per replacement, so the truncated pair E2 82 gives two U+FFFD.
      out.append("\xEF\xBF\xBD");
      run = ++i;
      continue;
    }
    flush();
    switch (c) {
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run = ++i;
  }
  flush();
  out.push_back('"');
}

std::string JsonString(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

bool AppendFloat(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  if (value == 0) {
    // -0.0 compares equal to 0, so only signbit can keep its sign.
    out.append(std::signbit(value) ? "-0" : "0");
    return true;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]X
  char buf[64];
  // The longest result, such as -1.7976931348623157e+308, takes 24 characters, so the buffer
  // cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_pos)) {
    if (ch != '.') digits.push_back(ch);
  }
  // The copy into a string gives atoi the terminating zero that a view lacks.
  int exp = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  if (negative) out.push_back('-');
  if (exp >= -4 && exp < 6) {
    if (exp < 0) {
      out.append("0.");
      // 0.00012 has digits 12 and exponent -4, so three zeros follow the point.
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits);
    } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
      out.append(digits);
      // 100 has the single digit 1 and exponent 2, so two zeros are added.
      out.append(exp + 1 - digits.size(), '0');
    } else {
      // 123456.5 has digits 1234565 and exponent 5, so six digits precede the point.
      out.append(digits, 0, exp + 1);
      out.push_back('.');
      out.append(digits, exp + 1);
    }
    return true;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  int mag = exp < 0 ? -exp : exp;
  if (mag < 10) out.push_back('0');
  out.append(std::to_string(mag));
  return true;
}

void AppendInt(std::string& out, int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

}  // namespace gqlserver
