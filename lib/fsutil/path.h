// Lexical path operations on "/"-separated paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fsutil {

// The shortest equivalent path: repeated "/" and "." elements removed, each
// ".." removed with the element before it ("/.." is "/"); "" gives ".".
std::string CleanPath(std::string_view path);

// The elements joined with "/" and cleaned, empty elements ignored ("" when
// all are empty). An absolute later element is joined under the ones before
// it, never in place of them: JoinPath("t", "/etc") is "t/etc".
std::string JoinPath(std::string_view a, std::string_view b);

// The last element of a path ("." for an empty path, "/" for the root).
std::string_view BaseName(std::string_view path);

// The elements of a cleaned path ("." gives none; an absolute path starts with "/").
std::vector<std::string_view> SplitPath(std::string_view path);

}  // namespace fsutil
