#include "base/format.h"

#include <cstdio>

#include "base/utf8.h"

namespace base {
namespace {

void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

}  // namespace

std::string FormatArg::int_text() const {
  return is_unsigned_ ? std::to_string(uint_) : std::to_string(int_);
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    uint32_t rune = 0;
    size_t len = DecodeRune(text, &rune);
    if (len == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (rune < 0x20 || rune == 0x7F) {
          AppendHex(out, "\\x", rune, 2);
        } else if ((rune >= 0x80 && rune < 0xA0) || rune == 0xAD || rune == 0x2028 ||
                   rune == 0x2029 || rune == 0xFEFF) {
          AppendHex(out, "\\u", rune, 4);
        } else {
          out.append(text.substr(0, len));
        }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string Sprintf(std::string_view tmpl, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    if (c != '%' || i + 1 == tmpl.size()) {
      out += c;
      continue;
    }
    char verb = tmpl[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = *next++;
    switch (verb) {
      case 'q':
        out += arg.is_int() ? Quote(arg.int_text()) : Quote(arg.text());
        break;
      case 's':
      case 'v':
      case 'd':
        if (arg.is_int()) {
          out += arg.int_text();
        } else {
          out.append(arg.text());
        }
        break;
      default:
        out += "%!";
        out += verb;
        out += '(';
        out += arg.is_int() ? arg.int_text() : std::string(arg.text());
        out += ')';
    }
  }
  return out;
}

}  // namespace base
