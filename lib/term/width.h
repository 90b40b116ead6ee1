// The width of text in terminal cells.
#pragma once

#include <cstddef>
#include <string_view>

namespace term {

// Cells the text takes on one line: escape sequences and control characters
// take none, combining marks none, wide East Asian characters and most emoji
// two, every other character (and each invalid UTF-8 byte) one.
size_t Width(std::string_view text);

}  // namespace term
