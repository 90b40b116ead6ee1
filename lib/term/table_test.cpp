/*
 * Compares whole drawn tables to fix column widths, rules, alignment, the cap on cell width and
 * border colours. The layout tests use kAscii, so that no escape sequences get in the way. The cap
 * test collects the lines from Write and checks that Render joins the same ones. The last test
 * covers ParseColor and the SGR text of palette colours, which coloured tables rest on.
 */
#include "term/table.h"

#include <gtest/gtest.h>

namespace term {
namespace {

Table Sample() {
  Table t;
  t.Headers({"Name", "Slug"}).Row({"Äpfel 日本", "a"}).Row({"b"}).RowSeparators(true);
  t.StyleFunc([](int row, int) {
    Style s;
    // The header cells carry a bottom border of their own, apart from the rule the table draws
    // beneath the header.
    if (row == 0) {
      s.SetBorder(NormalBorder(), false, false, true, false).Padding(0, 1, 0, 1);
    } else {
      s.Padding(0, 1, 0, 1);
    }
    return s;
  });
  return t;
}

// The first column is 1 + 10 + 1 = 12 cells wide, from "Äpfel 日本" with its padding, while the line
// under "Name" covers only that cell's own 6.
TEST(TableTest, LayoutWithHeaderCellBordersAndRowSeparators) {
  // Columns are as wide as their widest rendered cell (wide characters count
  // two cells); a short row gets empty cells.
  EXPECT_EQ(Sample().Render(Profile::kAscii),
            "┌────────────┬──────┐\n"
            "│ Name       │ Slug │\n"
            "│──────      │──────│\n"
            "├────────────┼──────┤\n"
            "│ Äpfel 日本 │ a    │\n"
            "├────────────┼──────┤\n"
            "│ b          │      │\n"
            "└────────────┴──────┘");
}

TEST(TableTest, HeaderOnlyAndNoSeparatorsBetweenRows) {
  Table t;
  t.Headers({"A", "B"});
  // With no data row there is no rule under the header: Write draws one only before a following
  // row.
  EXPECT_EQ(t.Render(Profile::kAscii), "┌─┬─┐\n│A│B│\n└─┴─┘");
  t.Row({"1", "2"}).Row({"3", "4"});
  EXPECT_EQ(t.Render(Profile::kAscii), "┌─┬─┐\n│A│B│\n├─┼─┤\n│1│2│\n│3│4│\n└─┴─┘");
}

TEST(TableTest, AlignedColumnsPlaceTheirCellsBlocks) {
  Table t;
  t.Headers({"Wide header", "Wide header", "A"}).Row({"ab", "abc", "x"});
  // "ab" leaves 11 - 2 = 9 cells, 4 before it and 5 after; "abc" leaves 8, all before it.
  t.ColumnAlign(0, Align::kCenter).ColumnAlign(1, Align::kRight);
  EXPECT_EQ(t.Render(Profile::kAscii),
            "┌───────────┬───────────┬─┐\n"
            "│Wide header│Wide header│A│\n"
            "├───────────┼───────────┼─┤\n"
            "│    ab     │        abc│x│\n"
            "└───────────┴───────────┴─┘");
}

TEST(TableTest, ALineOfACellIsShownAtMostTheBoundWide) {
  const size_t bound = Table::kMaxCellWidth;
  Table t;
  t.Headers({"A", "B"})
      .Row({std::string(bound, 'x'), "1"})
      .Row({std::string(1 << 20, 'y') + "\n" + std::string(bound + 1, 'z'), "2"});
  std::vector<std::string> lines;
  t.Write(Profile::kAscii, [&](std::string_view l) { lines.emplace_back(l); });
  // Top rule, header, rule, one line, two lines for the row with a line break, bottom rule. It has
  // to stop the test, because the lines are indexed below.
  ASSERT_EQ(lines.size(), 7u);
  const std::string rule = "─";
  auto repeat = [](const std::string& piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  EXPECT_EQ(lines[0], "┌" + repeat(rule, bound) + "┬─┐");
  EXPECT_EQ(lines[2], "├" + repeat(rule, bound) + "┼─┤");
  EXPECT_EQ(lines[3], "│" + std::string(bound, 'x') + "│1│");  // as wide as the bound: whole
  EXPECT_EQ(lines[4], "│" + std::string(bound - 1, 'y') + "…│2│");
  EXPECT_EQ(lines[5], "│" + std::string(bound - 1, 'z') + "…│ │");
  EXPECT_EQ(lines[6], "└" + repeat(rule, bound) + "┴─┘");
  EXPECT_EQ(t.Render(Profile::kAscii), [&] {
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    return joined;
  }());
}

TEST(TableTest, BorderAndCellColoursUsePaletteNumbers) {
  Table t;
  t.Headers({"H"}).BorderStyle(Style().Foreground("8")).StyleFunc([](int row, int) {
    return row == 0 ? Style().Foreground("2") : Style();
  });
  // Entry 8 is written as 90 even on the 256-colour profile, and each border piece opens it anew.
  const std::string grey = "\x1b[90m";
  EXPECT_EQ(t.Render(Profile::kANSI256), grey + "┌─┐\x1b[0m\n" + grey + "│\x1b[0m\x1b[32mH\x1b[0m" +
                                             grey + "│\x1b[0m\n" + grey + "└─┘\x1b[0m");
}

TEST(ColorTest, ParseColorTellsPaletteNumbersFromHex) {
  EXPECT_EQ(ParseColor("8")->index, 8);
  EXPECT_EQ(ParseColor("255")->index, 255);
  EXPECT_FALSE(ParseColor("256"));
  EXPECT_FALSE(ParseColor("#FF0000")->index);
  EXPECT_EQ(ParseColor("#FF0000")->rgb, (RGB{255, 0, 0}));
  EXPECT_EQ(ForegroundSGR(*ParseColor("2"), Profile::kTrueColor), "32");
  EXPECT_EQ(ForegroundSGR(*ParseColor("196"), Profile::kANSI256), "38;5;196");
  // Entry 196 is 255,0,0, which is exactly basic colour 9, hence 91.
  EXPECT_EQ(ForegroundSGR(*ParseColor("196"), Profile::kANSI), "91");
  EXPECT_EQ(ForegroundSGR(*ParseColor("8"), Profile::kAscii), "");
}

}  // namespace
}  // namespace term
