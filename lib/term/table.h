// A bordered table: a header row and data rows, columns as wide as their
// widest cell, an outer border, lines between the columns and under the
// header, and optionally lines between the data rows. Each cell is rendered
// with the style the style function gives it, so padding and borders of a
// cell's style are part of the cell.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "term/color.h"
#include "term/style.h"

namespace term {

// Where a cell's block stands in its column when the column is wider.
enum class Align { kLeft, kCenter, kRight };

class Table {
 public:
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
