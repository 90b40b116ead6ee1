// A file compiled into the program by the build's qv_embed (cmake/embed.cmake).
#pragma once

#include <string_view>

namespace base {

struct EmbeddedFile {
  std::string_view name;  // as the build named it: a slash-separated relative path
  std::string_view data;  // followed in memory by a NUL byte
};

}  // namespace base
