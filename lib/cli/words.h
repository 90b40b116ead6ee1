// Small helpers that the command tree and its completion share.
#pragma once

#include <cstdio>
#include <string_view>

namespace cli::internal {

inline void Write(std::FILE* f, std::string_view s) { std::fwrite(s.data(), 1, s.size(), f); }

// "-x", "--name" and "--name=value"; a lone "-" is an argument.
inline bool IsFlagWord(std::string_view w) { return w.size() > 1 && w[0] == '-'; }

}  // namespace cli::internal
