/*
 * Renders text as a block of lines with attributes, padding and borders. The setters only store
 * values and return the style, so a later call replaces what an earlier call to the same setter
 * stored. Render builds the SGR parameters, measures the widest line, makes the padded body rows
 * and then joins them with the border pieces. Text and border pieces go through Wrap separately,
 * so a line's style ends before its right border and its line break.
 */
#include "term/style.h"

#include <algorithm>
#include <vector>

#include "term/width.h"

namespace term {
namespace {

// Without SGR parameters or text nothing is added, which keeps kAscii output and empty lines free
// of escape sequences.
std::string Wrap(std::string_view sgr, std::string_view text) {
  if (sgr.empty() || text.empty()) return std::string(text);
  std::string out = "\x1b[";
  out.append(sgr);
  out += 'm';
  out.append(text);
  out += "\x1b[0m";
  return out;
}

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

size_t Clamp(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

}  // namespace

// The views point into the caller's text, which has to outlive them. There is at least one line:
// "" gives one empty line, and "a\n" gives "a" and "".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

Border NormalBorder() { return {"─", "─", "│", "│", "┌", "┐", "└", "┘", "├", "┤", "┬", "┴", "┼"}; }

Style& Style::Bold(bool on) {
  bold_ = on;
  return *this;
}

Style& Style::Faint(bool on) {
  faint_ = on;
  return *this;
}

// Text that doesn't parse also clears a colour set before.
Style& Style::Foreground(std::string_view color) {
  foreground_ = ParseColor(color);
  return *this;
}

Style& Style::Padding(int top, int right, int bottom, int left) {
  pad_top_ = top;
  pad_right_ = right;
  pad_bottom_ = bottom;
  pad_left_ = left;
  return *this;
}

Style& Style::SetBorder(Border border, bool top, bool right, bool bottom, bool left) {
  border_ = std::move(border);
  border_top_ = top;
  border_right_ = right;
  border_bottom_ = bottom;
  border_left_ = left;
  return *this;
}

Style& Style::BorderForeground(std::string_view color) {
  border_foreground_ = ParseColor(color);
  return *this;
}

std::string Style::Render(std::string_view text, Profile profile) const {
  std::string sgr;
  if (profile != Profile::kAscii) {
    auto add = [&sgr](std::string_view p) {
      if (p.empty()) return;
      if (!sgr.empty()) sgr += ';';
      sgr.append(p);
    };
    if (bold_) add("1");
    if (faint_) add("2");
    if (foreground_) add(ForegroundSGR(*foreground_, profile));
  }
  std::string border_sgr;
  if (border_foreground_) border_sgr = ForegroundSGR(*border_foreground_, profile);
  auto border_piece = [&](const std::string& piece) { return Wrap(border_sgr, piece); };

  std::vector<std::string_view> lines = SplitLines(text);
  size_t width = 0;
  for (std::string_view line : lines) width = std::max(width, Width(line));
  // Trailing blanks are only needed to line up a right edge; without one, lines keep their own
  // length and padding rows are empty.
  const bool align = border_right_ || pad_right_ > 0;
  const size_t left = Clamp(pad_left_), right = Clamp(pad_right_);
  const size_t inner = left + width + right;

  std::vector<std::string> body;
  for (size_t i = 0; i < Clamp(pad_top_); ++i) body.push_back(std::string(align ? inner : 0, ' '));
  for (std::string_view line : lines) {
    std::string content(left, ' ');
    content.append(line);
    // width is the largest Width(line), so the subtraction can't go below zero. With "hi" above
    // "hey" and right padding 1, "hi" gets 3 - 2 + 1 = 2 blanks.
    if (align) content.append(width - Width(line) + right, ' ');
    body.push_back(Wrap(sgr, content));
  }
  for (size_t i = 0; i < Clamp(pad_bottom_); ++i) {
    body.push_back(std::string(align ? inner : 0, ' '));
  }

  std::string out;
  auto horizontal = [&](const std::string& corner_left, const std::string& edge,
                        const std::string& corner_right) {
    std::string line;
    if (border_left_) line += corner_left;
    line += Repeat(edge, inner);
    if (border_right_) line += corner_right;
    return border_piece(line);
  };
  if (border_top_) {
    out += horizontal(border_.top_left, border_.top, border_.top_right);
    out += '\n';
  }
  for (size_t i = 0; i < body.size(); ++i) {
    if (i > 0) out += '\n';
    if (border_left_) out += border_piece(border_.left);
    out += body[i];
    if (border_right_) out += border_piece(border_.right);
  }
  if (border_bottom_) {
    out += '\n';
    out += horizontal(border_.bottom_left, border_.bottom, border_.bottom_right);
  }
  return out;
}

}  // namespace term
