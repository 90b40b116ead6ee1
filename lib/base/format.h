// Printf-style templates with the placeholders %s (text), %q (quoted text),
// %d (integer), %v (default form) and %%. Only fixed templates of the code are
// ever formatted; outside text is always passed as an argument. Format gives
// the texts as they came; SprintfPrintable the form to show, in which only
// the arguments are escaped, never the template's own line breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class Error;

// Text of a peer (the platform, the identity provider, a storage host, an
// app), marked where it enters: it has no conversion to a string, so it
// reaches a text to show only as an argument, which escapes it (Printable)
// in every form made to be shown.
class PeerText {
 public:
  PeerText() = default;
  explicit PeerText(std::string raw) : raw_(std::move(raw)) {}
  // The bytes as the peer sent them: for comparing and sending on, not for
  // showing.
  const std::string& raw() const { return raw_; }
  bool empty() const { return raw_.empty(); }
  bool operator==(const PeerText&) const = default;

 private:
  std::string raw_;
};

// A peer's text of several lines (a build's error, a GraphQL error's
// message) as an argument: shown as lines of their own (PrintableLines).
struct PeerLines {
  std::string_view raw;
};
inline PeerLines Lines(const PeerText& text) { return PeerLines{text.raw()}; }

// The tool's own text that was not written in the template, such as a list
// of its commands, as an argument shown as it is. Never for text from
// outside.
struct OwnText {
  std::string_view text;
};

class FormatArg {
 public:
  enum class Kind { kText, kInt, kLines, kShown };

  FormatArg(std::string_view text) : text_(text) {}
  FormatArg(const char* text) : text_(text) {}
  FormatArg(const std::string& text) : text_(text) {}
  FormatArg(const PeerText& text) : text_(text.raw()) {}
  FormatArg(PeerLines lines) : kind_(Kind::kLines), text_(lines.raw) {}
  FormatArg(OwnText own) : kind_(Kind::kShown), text_(own.text), shown_(own.text) {}
  // An error's text; in a form made to be shown, its shown text (Error::shown).
  FormatArg(const Error& err);
  FormatArg(int value) : kind_(Kind::kInt), int_(value) {}
  FormatArg(long value) : kind_(Kind::kInt), int_(value) {}
  FormatArg(long long value) : kind_(Kind::kInt), int_(value) {}
  FormatArg(unsigned value) : kind_(Kind::kInt), is_unsigned_(true), uint_(value) {}
  FormatArg(unsigned long value) : kind_(Kind::kInt), is_unsigned_(true), uint_(value) {}
  FormatArg(unsigned long long value) : kind_(Kind::kInt), is_unsigned_(true), uint_(value) {}

  Kind kind() const { return kind_; }
  bool is_int() const { return kind_ == Kind::kInt; }
  // The text as it came (an error's text, a peer's raw bytes).
  std::string_view text() const { return text_; }
  // For kShown, the text ready to be shown.
  std::string_view shown() const { return shown_; }
  // The integer in decimal.
  std::string int_text() const;

 private:
  Kind kind_ = Kind::kText;
  bool is_unsigned_ = false;
  std::string_view text_;
  std::string_view shown_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
};

// Fills `tmpl` with `args` in order. A placeholder without an argument is
// written as "%!s(MISSING)" (with its verb); arguments are never read past
// the end.
std::string Sprintf(std::string_view tmpl, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Format(std::string_view tmpl, const Args&... args) {
  return Sprintf(tmpl, {FormatArg(args)...});
}

// The text in double quotes with backslash escapes for quotes, backslashes,
// control characters, the line and paragraph separators, the bidirectional
// controls and invalid UTF-8.
std::string Quote(std::string_view text);

// An error text quotes at most this much of a peer's text (a reply's body, a
// message's member).
inline constexpr size_t kExcerptBytes = 4096;

// The head of a peer's text for an error text: at most kExcerptBytes of
// `body`, the first bytes of a text of `size` bytes, cut before a character
// that does not fit, then "… (N bytes)" when the text is longer. With `quote`
// the head stands in double quotes (Quote), the size outside them.
std::string Excerpt(std::string_view body, uint64_t size, bool quote);
inline std::string Excerpt(std::string_view body, bool quote) {
  return Excerpt(body, body.size(), quote);
}

// Outside text made safe to show on a terminal as part of one line of the
// program's own: the C0 and C1 control characters (ESC, BEL, tab, line
// breaks, carriage returns, ...), the line and paragraph separators, the
// bidirectional controls and marks (U+202A-U+202E, U+2066-U+2069, U+200E,
// U+200F, U+061C) and invalid UTF-8 become visible escapes in the forms of
// Quote ("\x1b", "\t", "\n", "\u009b", "\u202e"); everything else is kept.
// No text of a peer can start a line of its own, steer the terminal or
// reorder what the reader sees.
std::string Printable(std::string_view text);

// The indent of a peer's line after the first in PrintableLines.
inline constexpr char kPeerLineIndent[] = "  ";

// A peer's text of several lines made safe to show as lines of their own:
// split at its line breaks (LF or CR LF), each line Printable, joined by a
// line break and kPeerLineIndent (none before an empty line), so that no
// line of it starts where the tool's own lines start. Line breaks at its end
// are dropped.
std::string PrintableLines(std::string_view text);

// Sprintf for text to show: the template is kept as written, text arguments
// (plain or PeerText) are made Printable, PeerLines arguments
// PrintableLines, errors give their shown text and OwnText is kept; %q
// quotes, which escapes the same characters.
std::string SprintfPrintable(std::string_view tmpl, std::initializer_list<FormatArg> args);

}  // namespace base
