// The app-ID files of the older generation of apps: ".app_id.txt", and
// ".tool_id.txt" before it. Each holds the app's ID as its whole content.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::dir {

// An ID is a short text; anything much larger is not an ID file.
inline constexpr size_t kMaxAppIDSize = 64 << 10;

extern const base::Error ErrAppIDNotFound;

inline constexpr char kAppIDFile[] = ".app_id.txt";
inline constexpr char kToolIDFile[] = ".tool_id.txt";

// Whether app_dir holds an app-ID file. An examination that fails for
// another reason than a missing file gives its error, with exists true for
// the first file and false for the second.
struct AppIDPresence {
  bool exists = false;
  base::Error error;
};
AppIDPresence AppIDExists(std::string_view app_dir);

// The whole content of the app-ID file, untrimmed; ErrAppIDNotFound when
// neither file exists.
base::Expected<std::string> ReadAppID(std::string_view app_dir);

// Prints the message for an error of ReadAppID.
void PrintReadAppIDErrors(const base::Error& err, std::string_view app_dir);

}  // namespace quorvel::dir
