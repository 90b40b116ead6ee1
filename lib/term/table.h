// A bordered table: a header row and data rows, columns as wide as their
// widest cell, an outer border, lines between the columns and under the
// header, and optionally lines between the data rows. Each cell is rendered
// with the style the style function gives it, so padding and borders of a
// cell's style are part of the cell. A line of a cell's text wider than
// kMaxCellWidth is cut to it with "…".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "term/color.h"
#include "term/style.h"

namespace term {

// Where a cell's block stands in its column when the column is wider.
enum class Align { kLeft, kCenter, kRight };

class Table {
 public:
  // The widest a line of a cell's text is shown: one long value would
  // otherwise widen every row and every rule of the table with it.
  static constexpr size_t kMaxCellWidth = 256;

  Table& SetBorder(term::Border border);
  Table& BorderStyle(Style style);
  Table& Headers(std::vector<std::string> headers);
  Table& Row(std::vector<std::string> cells);
  // Lines between the data rows (off by default).
  Table& RowSeparators(bool on);
  // The style of each cell; row 0 is the header row when there are headers.
  Table& StyleFunc(std::function<Style(int row, int col)> style);
  // The alignment of a column's cells, the header's included (left unless set).
  Table& ColumnAlign(int col, Align align);

  // Hands each line of the table, without its line break, to `line` as soon
  // as it is made: beyond the cells, only one line is held at a time.
  void Write(Profile profile, const std::function<void(std::string_view line)>& line) const;
  // The table's lines, without a line break after the last.
  std::string Render(Profile profile) const;

 private:
  term::Border border_ = NormalBorder();
  Style border_style_;
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
  bool row_separators_ = false;
  std::function<Style(int, int)> style_;
  std::vector<Align> aligns_;
};

}  // namespace term
