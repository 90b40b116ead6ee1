// UTF-8 decoding of single code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base {

// Length of the valid UTF-8 sequence at the start of s (at most 4), with its
// code point in *rune; 0 when s is empty or does not start with a valid,
// shortest-form sequence of a scalar value.
size_t DecodeRune(std::string_view s, uint32_t* rune);

// Length of the valid UTF-8 sequence that ends s, with its code point in
// *rune; 0 when there is none.
size_t DecodeLastRune(std::string_view s, uint32_t* rune);

}  // namespace base
