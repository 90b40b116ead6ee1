// Terminal colours: what a terminal can show (its profile) and the SGR
// parameters that select a colour on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace term {

// How much styling a terminal shows, from none to 24-bit colour.
enum class Profile {
  kAscii,      // no colours and no text attributes
  kANSI,       // the 16 basic colours
  kANSI256,    // the xterm 256-colour palette
  kTrueColor,  // 24-bit colour
};

// The profile of the terminal on fd: kAscii when fd is not a terminal, when
// NO_COLOR is set to a non-empty value or TERM is "dumb"; otherwise taken from
// COLORTERM and TERM.
Profile DetectProfile(int fd);

// The profile for the given environment values, fd being a terminal or not.
Profile ProfileFor(bool is_terminal, std::string_view term, std::string_view colorterm,
                   std::string_view no_color);

struct RGB {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const RGB&) const = default;
};

// "#RRGGBB" or "#RGB" (the "#" may be left out); none for anything else.
std::optional<RGB> ParseHex(std::string_view hex);

// The nearest colour of the xterm 256-colour palette (16 to 255).
int ToANSI256(RGB c);
// The nearest of the 16 basic colours (0 to 15).
int ToANSI16(RGB c);

// The SGR parameters that set the foreground to c on the profile ("38;2;r;g;b",
// "38;5;n", "3n" or "9n"); empty on kAscii.
std::string ForegroundSGR(RGB c, Profile profile);

// A colour given as a terminal palette number (0 to 255) or as 24-bit RGB.
struct Color {
  std::optional<int> index;  // set for a palette colour
  RGB rgb;                   // the colour itself (the palette's for an index)
  bool operator==(const Color&) const = default;
};

// A decimal number 0 to 255 is a palette colour; "#RRGGBB" or "#RGB" (the "#"
// may be left out when the text is not a number) is 24-bit; none otherwise.
std::optional<Color> ParseColor(std::string_view text);

// The xterm palette's colour of an index 0 to 255.
RGB PaletteRGB(int index);

// As above; a palette colour keeps its number where the profile has it: the
// 16 basic colours as "3n"/"9n" on every colour profile, the others as
// "38;5;n", or their nearest basic colour on kANSI.
std::string ForegroundSGR(const Color& c, Profile profile);

}  // namespace term
