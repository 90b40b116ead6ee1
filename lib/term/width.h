// The width of text in terminal cells.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace term {

// Cells the text takes on one line: escape sequences and control characters
// take none, combining marks none, wide East Asian characters and most emoji
// two, every other character (and each invalid UTF-8 byte) one.
size_t Width(std::string_view text);

// The line as it is when it takes at most `width` cells; else as much of it as
// fits before a closing "…" (one cell) within them. What the cut leaves out
// is dropped, escape sequences included.
std::string Truncate(std::string_view line, size_t width);

}  // namespace term
