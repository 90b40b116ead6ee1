/*
 * Validates a log level's text and maps it to the logger's number. Set stores lower case and
 * leaves the old value untouched on failure.
 */
#include "internal/logging/logging.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "base/strings.h"

namespace quorvel::logging {
namespace {}  // namespace

const base::Error ErrInvalidLogLevel =
    base::Error::New("must be one of \"debug\", \"info\", \"warning\" or \"error\"");

base::Expected<void> Level::Set(std::string_view text) {
  std::string lower = base::Lower(text);
  if (lower != "debug" && lower != "info" && lower != "warning" && lower != "error") {
    return base::Fail(ErrInvalidLogLevel);
  }
  text_ = std::move(lower);
  return {};
}

int Level::ToLoggerLevel() const {
  // The constructor stores its text unchecked, so case is folded again here: Level("INFO") yields
  // 0, while Level("loud") reaches the exit below.
  std::string lower = base::Lower(text_);
  if (lower == "debug") return -4;
  if (lower == "info") return 0;
  if (lower == "warning") return 4;
  if (lower == "error") return 8;
  std::string msg = base::Format("unexpected log level \"%s\"\n", text_);
  std::fputs(msg.c_str(), stderr);
  std::exit(1);
}

}  // namespace quorvel::logging
