// The .env file of an app folder: one NAME=value pair per line, comments
// after "#", optional quotes around values; nothing else is interpreted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace quorvel::dotenv {

// The largest .env file that is read.
inline constexpr size_t kMaxEnvFileSize = 16 << 20;

using Table = std::unordered_map<std::string, std::string>;

// Reads and parses the file at path; a read failure is the system's error.
base::Expected<Table> Load(const std::string& path);

// Never fails. Per line: the text from the first "#" outside quotes on is
// dropped, the rest is split at the first "=", name and value are trimmed of
// white space and the value of its enclosing quotes. Lines without "=" are
// skipped; a later line for a name wins.
Table parse(std::string_view text);

// Drops matching outer double or single quotes, repeatedly.
std::string_view trimQuotes(std::string_view text);

}  // namespace quorvel::dotenv
