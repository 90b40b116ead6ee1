// Text styles for the terminal: bold and faint text, a foreground colour,
// padding and a border on chosen sides. A style renders text into the bytes
// to print; colours and attributes are emitted only as far as the given
// profile shows them, borders and padding always.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "term/color.h"

namespace term {

// The pieces of a border; each side piece takes one cell.
struct Border {
  std::string top, bottom, left, right;
  std::string top_left, top_right, bottom_left, bottom_right;
};

// Thin lines with square corners: ─ │ ┌ ┐ └ ┘.
Border NormalBorder();

class Style {
 public:
  Style& Bold(bool on = true);
  Style& Faint(bool on = true);
  // A colour as "#RRGGBB" or "#RGB"; any other text leaves the terminal's own.
  Style& Foreground(std::string_view hex);
  Style& Padding(int top, int right, int bottom, int left);
  // The border and the sides it is drawn on.
  Style& SetBorder(Border border, bool top, bool right, bool bottom, bool left);
  Style& BorderForeground(std::string_view hex);

  // The text rendered as a block: each line of it styled on its own, padded,
  // and framed by the border sides. Lines are padded with blanks to the
  // block's width where something is drawn to their right. No line break is
  // added at the end.
  std::string Render(std::string_view text, Profile profile) const;

 private:
  bool bold_ = false;
  bool faint_ = false;
  std::optional<RGB> foreground_;
  int pad_top_ = 0, pad_right_ = 0, pad_bottom_ = 0, pad_left_ = 0;
  Border border_;
  bool border_top_ = false, border_right_ = false, border_bottom_ = false, border_left_ = false;
  std::optional<RGB> border_foreground_;
};

}  // namespace term
