// File-name expansion of a pattern (see glob.h for the pattern language):
// the paths that exist and match, each folder's matches sorted by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fsutil {

// The existing paths that match pattern, folder by folder. Relative patterns
// are taken from the working directory. A pattern without pattern characters
// gives itself when the path exists. Folders that cannot be read give no
// matches; a malformed pattern is ErrBadPattern.
base::Expected<std::vector<std::string>> Expand(std::string_view pattern);

}  // namespace fsutil
