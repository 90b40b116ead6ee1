// Text styles for the terminal: bold and faint text, a foreground colour,
// padding and a border on chosen sides. A style renders text into the bytes
// to print; colours and attributes are emitted only as far as the given
// profile shows them, borders and padding always.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/color.h"

namespace term {

// The pieces of a border; each side piece takes one cell.
struct Border {
  std::string top, bottom, left, right;
  std::string top_left, top_right, bottom_left, bottom_right;

  // Where inner lines meet the outer border and each other (tables).
  std::string middle_left, middle_right, middle_top, middle_bottom, middle;
};

// Thin lines with square corners: ─ │ ┌ ┐ └ ┘, junctions ├ ┤ ┬ ┴ ┼.
Border NormalBorder();

// The lines of a text, split at each "\n" (a text without one is one line).
std::vector<std::string_view> SplitLines(std::string_view text);

class Style {
 public:
  Style& Bold(bool on = true);
  Style& Faint(bool on = true);
  // A colour as "#RRGGBB", "#RGB" or a palette number ("8"), see ParseColor;
  // any other text leaves the terminal's own.
  Style& Foreground(std::string_view color);
  Style& Padding(int top, int right, int bottom, int left);
  // The border and the sides it is drawn on.
  Style& SetBorder(Border border, bool top, bool right, bool bottom, bool left);
  Style& BorderForeground(std::string_view color);

  // The text rendered as a block: each line of it styled on its own, padded,
  // and framed by the border sides. Lines are padded with blanks to the
  // block's width where something is drawn to their right. No line break is
  // added at the end.
  std::string Render(std::string_view text, Profile profile) const;

 private:
  bool bold_ = false;
  bool faint_ = false;
  std::optional<Color> foreground_;
  int pad_top_ = 0, pad_right_ = 0, pad_bottom_ = 0, pad_left_ = 0;
  Border border_;
  bool border_top_ = false, border_right_ = false, border_bottom_ = false, border_left_ = false;
  std::optional<Color> border_foreground_;
};

}  // namespace term
