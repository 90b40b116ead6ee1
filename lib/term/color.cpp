/*
 * Works out how much colour a terminal shows and turns colours into SGR parameters for it.
 * ParseColor settles whether a text is a palette number or 24-bit RGB; ForegroundSGR then writes
 * the colour for the profile, going through ToANSI256 or ToANSI16 where the exact colour can't be
 * sent. The tables of basic colours and cube levels serve both directions, from RGB to an index
 * and back.
 */
#include "term/color.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "base/strings.h"

namespace term {
namespace {

// An unset variable gives an empty view, so ProfileFor can't tell it from one set to nothing. The
// view points into the environment and holds only until that is changed.
std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

// The 16 basic colours as xterm shows them.
constexpr std::array<RGB, 16> kANSI16 = {{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

int DistanceSquared(RGB a, RGB b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  // Weighted for the eye's greater sensitivity to green.
  return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

// The cut points lie midway between neighbours in kCubeLevels. From 115 on the levels are 40
// apart: 154 gives 119 / 40 = 2 (level 135) and 155 gives 120 / 40 = 3 (level 175).
int CubeIndex(int v) {
  if (v < 48) return 0;
  if (v < 115) return 1;
  return (v - 35) / 40;
}

}  // namespace

Profile ProfileFor(bool is_terminal, std::string_view term, std::string_view colorterm,
                   std::string_view no_color) {
  // These come first, so they win over a COLORTERM of "truecolor".
  if (!is_terminal || !no_color.empty() || term == "dumb") return Profile::kAscii;
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::kTrueColor;
  if (term.find("truecolor") != std::string_view::npos ||
      term.find("direct") != std::string_view::npos) {
    return Profile::kTrueColor;
  }
  if (term.find("256color") != std::string_view::npos) return Profile::kANSI256;
  return Profile::kANSI;
}

Profile DetectProfile(int fd) {
  return ProfileFor(isatty(fd) == 1, Env("TERM"), Env("COLORTERM"), Env("NO_COLOR"));
}

std::optional<RGB> ParseHex(std::string_view hex) {
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  int digits[6];
  if (hex.size() != 3 && hex.size() != 6) return std::nullopt;
  for (size_t i = 0; i < hex.size(); ++i) {
    digits[i] = base::HexDigit(hex[i]);
    if (digits[i] < 0) return std::nullopt;
  }
  // A short digit stands for itself doubled: a is 10 * 17 = 170, or 0xaa.
  if (hex.size() == 3) {
    return RGB{static_cast<uint8_t>(digits[0] * 17), static_cast<uint8_t>(digits[1] * 17),
               static_cast<uint8_t>(digits[2] * 17)};
  }
  return RGB{static_cast<uint8_t>(digits[0] * 16 + digits[1]),
             static_cast<uint8_t>(digits[2] * 16 + digits[3]),
             static_cast<uint8_t>(digits[4] * 16 + digits[5])};
}

int ToANSI256(RGB c) {
  // The nearer of the colour cube's entry and the grey ramp's entry.
  int ri = CubeIndex(c.r), gi = CubeIndex(c.g), bi = CubeIndex(c.b);
  RGB cube{static_cast<uint8_t>(kCubeLevels[ri]), static_cast<uint8_t>(kCubeLevels[gi]),
           static_cast<uint8_t>(kCubeLevels[bi])};
  int cube_index = 16 + 36 * ri + 6 * gi + bi;
  int average = (c.r + c.g + c.b) / 3;
  int grey_index = average > 238 ? 23 : (average - 3) / 10;
  if (grey_index < 0) grey_index = 0;
  auto grey_level = static_cast<uint8_t>(8 + 10 * grey_index);
  RGB grey{grey_level, grey_level, grey_level};
  // On a tie the cube wins. For 128,128,128 the cube offers 135 at distance 9 * 49 = 441, while
  // grey step 12 is exactly 128, so the result is 232 + 12 = 244.
  if (DistanceSquared(c, grey) < DistanceSquared(c, cube)) return 232 + grey_index;
  return cube_index;
}

int ToANSI16(RGB c) {
  int best = 0;
  int best_distance = std::numeric_limits<int>::max();
  for (size_t i = 0; i < kANSI16.size(); ++i) {
    int d = DistanceSquared(c, kANSI16[i]);
    // The strict comparison keeps the lower index when two entries are equally near.
    if (d < best_distance) {
      best = static_cast<int>(i);
      best_distance = d;
    }
  }
  return best;
}

std::string ForegroundSGR(RGB c, Profile profile) {
  switch (profile) {
    case Profile::kAscii:
      return "";
    case Profile::kANSI: {
      int n = ToANSI16(c);
      return std::to_string(n < 8 ? 30 + n : 90 + n - 8);
    }
    case Profile::kANSI256:
      return "38;5;" + std::to_string(ToANSI256(c));
    case Profile::kTrueColor:
      return "38;2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
  }
  return "";
}

std::optional<Color> ParseColor(std::string_view text) {
  // Up to three decimal digits are taken as a palette number before hex is tried, so "100" is
  // entry 100 and not the colour #100, and "256" gives none.
  bool number = !text.empty() && text.size() <= 3;
  for (char c : text) number = number && c >= '0' && c <= '9';
  if (number) {
    int index = 0;
    for (char c : text) index = index * 10 + (c - '0');
    if (index > 255) return std::nullopt;
    return Color{index, PaletteRGB(index)};
  }
  auto rgb = ParseHex(text);
  if (!rgb) return std::nullopt;
  return Color{std::nullopt, *rgb};
}

RGB PaletteRGB(int index) {
  if (index < 0) index = 0;
  if (index < 16) return kANSI16[static_cast<size_t>(index)];
  if (index < 232) {
    // Undoes 16 + 36r + 6g + b: for 196, i is 180, which gives steps 5, 0, 0 and so the colour
    // 255,0,0.
    int i = index - 16;
    return RGB{static_cast<uint8_t>(kCubeLevels[static_cast<size_t>(i / 36)]),
               static_cast<uint8_t>(kCubeLevels[static_cast<size_t>(i / 6 % 6)]),
               static_cast<uint8_t>(kCubeLevels[static_cast<size_t>(i % 6)])};
  }
  auto level = static_cast<uint8_t>(8 + 10 * (std::min(index, 255) - 232));
  return RGB{level, level, level};
}

std::string ForegroundSGR(const Color& c, Profile profile) {
  if (!c.index || profile == Profile::kAscii) return ForegroundSGR(c.rgb, profile);
  int n = *c.index;
  // ToANSI16 gives 0 to 15, so one of the next two returns takes it and kANSI never gets a
  // "38;5;n".
  if (n >= 16 && profile == Profile::kANSI) n = ToANSI16(c.rgb);
  if (n < 8) return std::to_string(30 + n);
  if (n < 16) return std::to_string(90 + n - 8);
  return "38;5;" + std::to_string(n);
}

}  // namespace term
