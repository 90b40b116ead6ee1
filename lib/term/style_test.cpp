/*
 * Compares whole rendered strings, escape sequences and blanks included, to fix where
 * Style::Render opens and closes a style, when it pads a line and how borders frame it.
 */
#include "term/style.h"

#include <gtest/gtest.h>

namespace term {
namespace {

TEST(StyleTest, AttributesAndColourFollowTheProfile) {
  Style s;
  s.Bold().Foreground("#23DD65");
  EXPECT_EQ(s.Render("Started", Profile::kTrueColor), "\x1b[1;38;2;35;221;101mStarted\x1b[0m");
  EXPECT_EQ(s.Render("Started", Profile::kANSI256), "\x1b[1;38;5;41mStarted\x1b[0m");
  EXPECT_EQ(s.Render("Started", Profile::kAscii), "Started");
  EXPECT_EQ(Style().Faint().Render("x", Profile::kANSI), "\x1b[2mx\x1b[0m");
  EXPECT_EQ(Style().Render("plain", Profile::kTrueColor), "plain");
  EXPECT_EQ(Style().Foreground("not a colour").Render("x", Profile::kTrueColor), "x");
}

TEST(StyleTest, EachLineIsStyledOnItsOwn) {
  Style s;
  s.Foreground("#FF0000");
  // The empty middle line gets no escape sequence at all.
  EXPECT_EQ(s.Render("a\n\nb", Profile::kANSI256),
            "\x1b[38;5;196ma\x1b[0m\n\n\x1b[38;5;196mb\x1b[0m");
}

TEST(StyleTest, LeftBorderInItsOwnColourNeedsNoAlignment) {
  Style s;
  s.Foreground("#FF2323")
      .SetBorder(NormalBorder(), false, false, false, true)
      .BorderForeground("#FF2323");
  const std::string bar = "\x1b[38;2;255;35;35m│\x1b[0m";
  EXPECT_EQ(s.Render("long line\nx", Profile::kTrueColor),
            bar + "\x1b[38;2;255;35;35mlong line\x1b[0m\n" + bar + "\x1b[38;2;255;35;35mx\x1b[0m");
  EXPECT_EQ(s.Render("", Profile::kTrueColor), bar);  // an empty line keeps its border
  EXPECT_EQ(s.Render("a\nb", Profile::kAscii), "│a\n│b");
}

TEST(StyleTest, RightBorderAlignsTheLines) {
  Style s;
  s.Faint().SetBorder(NormalBorder(), false, true, false, false);
  EXPECT_EQ(s.Render("app.py:App", Profile::kANSI), "\x1b[2mapp.py:App\x1b[0m│");
  // Both lines fill five cells: the two wide characters count two each, so "ab" needs three blanks
  // and "日本x" none.
  EXPECT_EQ(s.Render("ab\n日本x", Profile::kAscii), "ab   │\n日本x│");
}

TEST(StyleTest, BoxWithPadding) {
  Style s;
  s.SetBorder(NormalBorder(), true, true, true, true).Padding(0, 1, 0, 2);
  // The rules are 2 + 3 + 1 = 6 cells wide: left padding, the widest line "hey" and right padding.
  EXPECT_EQ(s.Render("hi\nhey", Profile::kAscii),
            "┌──────┐\n"
            "│  hi  │\n"
            "│  hey │\n"
            "└──────┘");
  Style padded;
  padded.Padding(1, 0, 1, 1);
  // With no right padding or border, the top and bottom padding rows hold no blanks, only their
  // line breaks.
  EXPECT_EQ(padded.Render("x", Profile::kAscii), "\n x\n");
}

}  // namespace
}  // namespace term
