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
  if (aligns_.size() <= static_cast<size_t>(col)) aligns_.resize(col + 1, Align::kLeft);
  aligns_[col] = align;
  return *this;
}

std::string Table::Render(Profile profile) const {
  std::vector<const std::vector<std::string>*> all;
  if (!headers_.empty()) all.push_back(&headers_);
  for (const auto& row : rows_) all.push_back(&row);
  size_t columns = 0;
  for (const auto* row : all) columns = std::max(columns, row->size());

  // cells[r][c] holds the lines of the rendered cell.
  std::vector<std::vector<std::vector<std::string>>> cells(all.size());
  std::vector<size_t> widths(columns, 0);
  for (size_t r = 0; r < all.size(); ++r) {
    cells[r].resize(columns);
    for (size_t c = 0; c < columns; ++c) {
      const std::string text = c < all[r]->size() ? (*all[r])[c] : "";
      Style style = style_ ? style_(static_cast<int>(r), static_cast<int>(c)) : Style();
      std::string rendered = style.Render(text, profile);
      for (std::string_view line : SplitLines(rendered)) cells[r][c].emplace_back(line);
      for (const std::string& line : cells[r][c]) widths[c] = std::max(widths[c], Width(line));
    }
  }

  auto paint = [&](const std::string& piece) { return border_style_.Render(piece, profile); };
  auto rule = [&](const std::string& left, const std::string& middle, const std::string& right) {
    std::string line = left;
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) line += middle;
      line += Repeat(border_.top, widths[c]);
    }
    line += right;
    return paint(line);
  };

  std::vector<std::string> out;
  out.push_back(rule(border_.top_left, border_.middle_top, border_.top_right));
  for (size_t r = 0; r < all.size(); ++r) {
    if (r > 0 && ((r == 1 && !headers_.empty()) || row_separators_)) {
      out.push_back(rule(border_.middle_left, border_.middle, border_.middle_right));
    }
    size_t height = 1;
    for (const auto& cell : cells[r]) height = std::max(height, cell.size());
    for (size_t i = 0; i < height; ++i) {
      std::string line = paint(border_.left);
      for (size_t c = 0; c < columns; ++c) {
        if (c > 0) line += paint(border_.right);
        const std::string piece = i < cells[r][c].size() ? cells[r][c][i] : "";
        // A cell's lines move together: its block is aligned, not each line.
        size_t block = 0;
        for (const std::string& l : cells[r][c]) block = std::max(block, Width(l));
        size_t spare = widths[c] - block;
        Align align = c < aligns_.size() ? aligns_[c] : Align::kLeft;
        size_t before = align == Align::kCenter ? spare / 2 : align == Align::kRight ? spare : 0;
        line += std::string(before, ' ');
        line += piece;
        line += std::string(widths[c] - before - Width(piece), ' ');
      }
      line += paint(border_.right);
      out.push_back(std::move(line));
    }
  }
  out.push_back(rule(border_.bottom_left, border_.middle_bottom, border_.bottom_right));
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += out[i];
  }
  return joined;
}

}  // namespace term
