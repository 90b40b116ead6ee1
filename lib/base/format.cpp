/*
 * Fills templates and renders outside text, either raw or escaped for a terminal. Sprintf and
 * SprintfPrintable share SprintfWith and differ in how it renders an argument. Quote and Printable
 * share Escape, which walks the runes and asks a callback for each replacement, and PrintableLines
 * applies Printable line by line. Excerpt trims long text at a character boundary before it is
 * optionally quoted.
 */
#include "base/format.h"

#include <algorithm>
#include <cstdio>

#include "base/error.h"
#include "base/utf8.h"

namespace base {
namespace {

void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  // digits is a minimum width. A 32-bit value needs at most 8 hex digits, so with a two-character
  // prefix and the NUL at most 11 bytes are used.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

// The bidirectional embeddings, overrides, isolates and marks: they reorder
// the text shown around them, so what a reader sees is not what was sent.
bool IsBidiControl(uint32_t rune) {
  return (rune >= 0x202A && rune <= 0x202E) || (rune >= 0x2066 && rune <= 0x2069) ||
         rune == 0x200E || rune == 0x200F || rune == 0x061C;
}

// The escape of a control character or of a rune that terminals may take
// for one, in the forms of Quote; empty for a rune shown as it is.
std::string ControlEscape(uint32_t rune) {
  std::string out;
  switch (rune) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      if (rune < 0x20 || rune == 0x7F) {
        AppendHex(out, "\\x", rune, 2);
      } else if ((rune >= 0x80 && rune < 0xA0) || rune == 0xAD || rune == 0x2028 ||
                 rune == 0x2029 || rune == 0xFEFF || IsBidiControl(rune)) {
        AppendHex(out, "\\u", rune, 4);
      }
      return out;
  }
}

// Walks the text rune by rune; `escape` gives the replacement of a rune (its
// position given) or empty to keep it. Invalid bytes become "\xNN".
template <typename F>
std::string Escape(std::string_view text, F escape) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t rune = 0;
    size_t len = DecodeRune(text.substr(i), &rune);
    if (len == 0) {
      // Only one byte is consumed, so decoding resumes at the very next byte and the loop still
      // advances on invalid input.
      AppendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    std::string e = escape(rune, i);
    if (e.empty()) {
      out.append(text.substr(i, len));
    } else {
      out += e;
    }
    i += len;
  }
  return out;
}

std::string SprintfWith(std::string_view tmpl, std::initializer_list<FormatArg> args,
                        bool printable) {
  // An argument's text in the form asked for.
  auto text_of = [printable](const FormatArg& arg) -> std::string {
    // Integers come first because their text() is empty; their digits need no escaping in either
    // form.
    if (arg.is_int()) return arg.int_text();
    if (!printable) return std::string(arg.text());
    switch (arg.kind()) {
      case FormatArg::Kind::kLines:
        return PrintableLines(arg.text());
      case FormatArg::Kind::kShown:
        return std::string(arg.shown());
      default:
        return Printable(arg.text());
    }
  };
  std::string out;
  out.reserve(tmpl.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    // A lone '%' at the end of the template is copied as it stands, which also keeps the read of
    // the verb below in range.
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
    // The argument is used up even when the verb is unknown: "%x" with 5 gives "%!x(5)".
    const FormatArg& arg = *next++;
    switch (verb) {
      case 'q':
        // Quotes the raw text in both forms, so an error's shown text is not used here, and an
        // integer is quoted too.
        out += arg.is_int() ? Quote(arg.int_text()) : Quote(arg.text());
        break;
      case 's':
      case 'v':
      case 'd':
        out += text_of(arg);
        break;
      default:
        out += "%!";
        out += verb;
        out += '(';
        out += text_of(arg);
        out += ')';
    }
  }
  return out;
}

}  // namespace

// Both views point into storage owned by the error, so the argument must not outlive it.
FormatArg::FormatArg(const Error& err)
    : kind_(Kind::kShown), text_(err.text()), shown_(err.shown()) {}

std::string FormatArg::int_text() const {
  return is_unsigned_ ? std::to_string(uint_) : std::to_string(int_);
}

std::string Quote(std::string_view text) {
  return "\"" +
         Escape(text,
                [](uint32_t rune, size_t) -> std::string {
                  // Quotes and backslashes are handled here because ControlEscape keeps them, and
                  // a bare quote would look like the end of the text.
                  if (rune == '"') return "\\\"";
                  if (rune == '\\') return "\\\\";
                  return ControlEscape(rune);
                }) +
         '"';
}

std::string Excerpt(std::string_view body, uint64_t size, bool quote) {
  std::string_view head = body.substr(0, std::min<uint64_t>(kExcerptBytes, size));
  if (head.size() < size) {
    // Back to the start of the last character, unless it ends in the head.
    size_t start = head.size();
    // Steps back over UTF-8 continuation bytes, so that head[start - 1] is the lead byte of the
    // last character.
    while (start > 0 && start + 4 > head.size() &&
           (static_cast<unsigned char>(head[start - 1]) & 0xc0) == 0x80) {
      --start;
    }
    if (start > 0) {
      auto lead = static_cast<unsigned char>(head[start - 1]);
      size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
      // If a 4096-byte head ends with two bytes of a three-byte character, the lead is at 4094;
      // 4094 + 3 exceeds 4096, so the head is cut to 4094 bytes. A character that fits exactly is
      // kept.
      if (start - 1 + length > head.size()) head = head.substr(0, start - 1);
    }
  }
  std::string out = quote ? Quote(head) : std::string(head);
  if (head.size() < size) out += Format("… (%d bytes)", size);
  return out;
}

std::string Printable(std::string_view text) {
  return Escape(text, [](uint32_t rune, size_t) -> std::string {
    // This set is narrower than ControlEscape's: U+00AD and U+FEFF, which Quote escapes, are kept
    // here, as are backslashes.
    if (rune < 0x20 || (rune >= 0x7F && rune < 0xA0) || rune == 0x2028 || rune == 0x2029 ||
        IsBidiControl(rune)) {
      return ControlEscape(rune);
    }
    return "";
  });
}

std::string PrintableLines(std::string_view text) {
  while (text.ends_with('\n')) {
    text.remove_suffix(1);
    // A CR is dropped only together with its LF; one that ends the text alone stays and is shown
    // as "\r".
    if (text.ends_with('\r')) text.remove_suffix(1);
  }
  std::string out;
  out.reserve(text.size());
  // Each turn handles one line, and the piece without a line break ends the loop. "a\r\n\nb" gives
  // "a", an empty line without indent, then "b" indented. Empty text yields an empty string.
  for (bool first = true;; first = false) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!first) {
      out += '\n';
      if (!line.empty()) out += kPeerLineIndent;
    }
    out += Printable(line);
    if (nl == std::string_view::npos) return out;
    text.remove_prefix(nl + 1);
  }
}

std::string Sprintf(std::string_view tmpl, std::initializer_list<FormatArg> args) {
  return SprintfWith(tmpl, args, false);
}

std::string SprintfPrintable(std::string_view tmpl, std::initializer_list<FormatArg> args) {
  return SprintfWith(tmpl, args, true);
}

}  // namespace base
