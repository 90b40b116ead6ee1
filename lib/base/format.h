// Printf-style templates with the placeholders %s (text), %q (quoted text),
// %d (integer), %v (default form) and %%. Only fixed templates of the code are
// ever formatted; outside text is always passed as an argument.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace base {

class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text) {}
  FormatArg(const char* text) : text_(text) {}
  FormatArg(const std::string& text) : text_(text) {}
  FormatArg(int value) : is_int_(true), int_(value) {}
  FormatArg(long value) : is_int_(true), int_(value) {}
  FormatArg(long long value) : is_int_(true), int_(value) {}
  FormatArg(unsigned value) : is_int_(true), is_unsigned_(true), uint_(value) {}
  FormatArg(unsigned long value) : is_int_(true), is_unsigned_(true), uint_(value) {}
  FormatArg(unsigned long long value) : is_int_(true), is_unsigned_(true), uint_(value) {}

  bool is_int() const { return is_int_; }
  std::string_view text() const { return text_; }
  // The integer in decimal.
  std::string int_text() const;

 private:
  bool is_int_ = false;
  bool is_unsigned_ = false;
  std::string_view text_;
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

// Outside text made safe to show on a terminal as part of one line of the
// program's own: the C0 and C1 control characters other than tab (ESC, BEL,
// line breaks, carriage returns, ...), the line and paragraph separators, the
// bidirectional controls (U+202A-U+202E, U+2066-U+2069) and invalid UTF-8
// become visible escapes in the forms of Quote ("\x1b", "\n", "\u009b",
// "\u202e"); everything else is kept. No text of a peer can start a line of
// its own, steer the terminal or reorder what the reader sees.
std::string Printable(std::string_view text);

// Sprintf whose text arguments are first made Printable; %q quotes them,
// which escapes the same characters.
std::string SprintfPrintable(std::string_view tmpl, std::initializer_list<FormatArg> args);

}  // namespace base
