/*
 * Checks hex parsing, the choice of a profile from environment values, and the palette index or
 * SGR text a colour becomes, with the expected values written out so that a changed distance
 * weight or cube cut point can show.
 */
#include "term/color.h"

#include <gtest/gtest.h>

namespace term {
namespace {

TEST(ColorTest, ParseHex) {
  EXPECT_EQ(ParseHex("#23DD65"), (RGB{0x23, 0xDD, 0x65}));
  EXPECT_EQ(ParseHex("ff2323"), (RGB{0xFF, 0x23, 0x23}));
  EXPECT_EQ(ParseHex("#fa0"), (RGB{0xFF, 0xAA, 0x00}));
  for (const char* bad : {"", "#", "#12345", "#1234567", "#GG0000", "red"}) {
    EXPECT_FALSE(ParseHex(bad)) << bad;
  }
}

TEST(ColorTest, ForegroundOnEachProfile) {
  RGB error{0xFF, 0x23, 0x23};
  EXPECT_EQ(ForegroundSGR(error, Profile::kAscii), "");
  // Basic colour 9 is at distance 7 * 35 * 35 = 8575 and colour 1 at 13575, so the result is 90 +
  // 9 - 8 = 91.
  EXPECT_EQ(ForegroundSGR(error, Profile::kANSI), "91");
  EXPECT_EQ(ForegroundSGR(RGB{0xCD, 0, 0}, Profile::kANSI), "31");
  EXPECT_EQ(ForegroundSGR(error, Profile::kANSI256), "38;5;196");
  EXPECT_EQ(ForegroundSGR(error, Profile::kTrueColor), "38;2;255;35;35");
}

TEST(ColorTest, NearestPaletteEntries) {
  EXPECT_EQ(ToANSI256(RGB{0, 0, 0}), 16);
  EXPECT_EQ(ToANSI256(RGB{255, 255, 255}), 231);
  EXPECT_EQ(ToANSI256(RGB{0x80, 0x80, 0x80}), 244);  // grey ramp, not the cube
  // The cube steps are 0, 4 and 1: 16 + 24 + 1 = 41.
  EXPECT_EQ(ToANSI256(RGB{0x23, 0xDD, 0x65}), 41);
  EXPECT_EQ(ToANSI16(RGB{0x23, 0x65, 0xDD}), 12);
  EXPECT_EQ(ToANSI16(RGB{0xDD, 0xAA, 0x22}), 3);
}

TEST(ColorTest, ProfileFromEnvironment) {
  // The first and third cases name a 256-colour TERM that has to lose to the missing terminal and
  // to NO_COLOR.
  struct Case {
    bool tty;
    const char *term, *colorterm, *no_color;
    Profile want;
  } cases[] = {
      {false, "xterm-256color", "truecolor", "", Profile::kAscii},
      {true, "dumb", "", "", Profile::kAscii},
      {true, "xterm-256color", "", "1", Profile::kAscii},
      {true, "xterm", "truecolor", "", Profile::kTrueColor},
      {true, "xterm-256color", "", "", Profile::kANSI256},
      {true, "xterm", "", "", Profile::kANSI},
      {true, "", "", "", Profile::kANSI},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileFor(c.tty, c.term, c.colorterm, c.no_color), c.want)
        << c.tty << " " << c.term << " " << c.colorterm << " " << c.no_color;
  }
}

}  // namespace
}  // namespace term
