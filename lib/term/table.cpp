/*
 * Lays out a table in two passes over its cells. Write first caps, styles and splits each cell and
 * takes the widest block in a column as the column's width; only then can it draw the rules and
 * rows, which it hands on line by line. Row adds to the stored rows, while Headers replaces the
 * header. Render is Write with the lines joined into one string.
 */
#include "term/table.h"

#include <algorithm>

#include "term/width.h"

namespace term {
namespace {

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The text with each of its lines cut to the widest a cell shows.
std::string CapLines(const std::string& text) {
  std::vector<std::string_view> lines = SplitLines(text);
  if (std::all_of(lines.begin(), lines.end(),
                  [](std::string_view l) { return Width(l) <= Table::kMaxCellWidth; })) {
    return text;
  }
  std::string capped;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) capped += '\n';
    capped += Truncate(lines[i], Table::kMaxCellWidth);
  }
  return capped;
}

// A rendered cell: its lines and the width of its block.
struct Cell {
  // Copies, since the rendered string they are cut from is gone after one turn of the loop in
  // Write.
  std::vector<std::string> lines;
  size_t width = 0;
};

}  // namespace

Table& Table::SetBorder(term::Border border) {
  border_ = std::move(border);
  return *this;
}

Table& Table::BorderStyle(Style style) {
  border_style_ = std::move(style);
  return *this;
}

Table& Table::Headers(std::vector<std::string> headers) {
  headers_ = std::move(headers);
  return *this;
}

Table& Table::Row(std::vector<std::string> cells) {
  rows_.push_back(std::move(cells));
  return *this;
}

Table& Table::RowSeparators(bool on) {
  row_separators_ = on;
  return *this;
}

Table& Table::StyleFunc(std::function<Style(int row, int col)> style) {
  style_ = std::move(style);
  return *this;
}

Table& Table::ColumnAlign(int col, Align align) {
  if (col < 0) return *this;
  // Columns skipped over get kLeft: setting column 2 first makes three entries. Write treats
  // columns past the end as left too.
  if (aligns_.size() <= static_cast<size_t>(col)) aligns_.resize(col + 1, Align::kLeft);
  aligns_[col] = align;
  return *this;
}

void Table::Write(Profile profile, const std::function<void(std::string_view)>& line) const {
  std::vector<const std::vector<std::string>*> all;
  if (!headers_.empty()) all.push_back(&headers_);
  for (const auto& row : rows_) all.push_back(&row);
  size_t columns = 0;
  for (const auto* row : all) columns = std::max(columns, row->size());

  std::vector<std::vector<Cell>> cells(all.size());
  std::vector<size_t> widths(columns, 0);
  for (size_t r = 0; r < all.size(); ++r) {
    cells[r].resize(columns);
    for (size_t c = 0; c < columns; ++c) {
      // The cap is on the text alone; padding from the style comes on top, so a column can be
      // wider than kMaxCellWidth. A missing cell is styled as empty text and keeps its padding and
      // borders.
      const std::string text = c < all[r]->size() ? CapLines((*all[r])[c]) : "";
      Style style = style_ ? style_(static_cast<int>(r), static_cast<int>(c)) : Style();
      std::string rendered = style.Render(text, profile);
      Cell& cell = cells[r][c];
      for (std::string_view l : SplitLines(rendered)) {
        cell.lines.emplace_back(l);
        cell.width = std::max(cell.width, Width(l));
      }
      widths[c] = std::max(widths[c], cell.width);
    }
  }

  // Each border piece is styled by itself, as a coloured cell ends with a reset that would stop a
  // colour running across the row. border_style_ should carry only colours and attributes: padding
  // or a border of its own isn't counted in the widths.
  auto paint = [&](const std::string& piece) { return border_style_.Render(piece, profile); };
  auto rule = [&](const std::string& left, const std::string& middle, const std::string& right) {
    std::string out = left;
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) out += middle;
      out += Repeat(border_.top, widths[c]);
    }
    out += right;
    // The view is valid only during the call, so a receiver that keeps a line has to copy it.
    line(paint(out));
  };

  rule(border_.top_left, border_.middle_top, border_.top_right);
  for (size_t r = 0; r < all.size(); ++r) {
    if (r > 0 && ((r == 1 && !headers_.empty()) || row_separators_)) {
      rule(border_.middle_left, border_.middle, border_.middle_right);
    }
    size_t height = 1;
    for (const Cell& cell : cells[r]) height = std::max(height, cell.lines.size());
    for (size_t i = 0; i < height; ++i) {
      std::string out = paint(border_.left);
      for (size_t c = 0; c < columns; ++c) {
        if (c > 0) out += paint(border_.right);
        const Cell& cell = cells[r][c];
        const std::string piece = i < cell.lines.size() ? cell.lines[i] : "";
        // A cell's lines move together: its block is aligned, not each line.
        size_t spare = widths[c] - cell.width;
        Align align = c < aligns_.size() ? aligns_[c] : Align::kLeft;
        // With 9 spare cells kCenter puts 4 before the block, and the fill below puts 5 after it.
        size_t before = align == Align::kCenter ? spare / 2 : align == Align::kRight ? spare : 0;
        out += std::string(before, ' ');
        out += piece;
        out += std::string(widths[c] - before - Width(piece), ' ');
      }
      out += paint(border_.right);
      line(out);
    }
  }
  rule(border_.bottom_left, border_.middle_bottom, border_.bottom_right);
}

std::string Table::Render(Profile profile) const {
  std::string joined;
  bool first = true;
  Write(profile, [&](std::string_view l) {
    if (!first) joined += '\n';
    // A flag rather than a test for an empty string, so that an empty first line would still get
    // its break.
    first = false;
    joined.append(l);
  });
  return joined;
}

}  // namespace term
