#pragma once

#include "base/error.h"

namespace quorvel::cmd::errorhandling {

// Returned by a command that has printed its own failure, so that nothing
// more is printed before the process ends with status 1.
extern const base::Error ErrAlreadyPrinted;

// No error for no error; ErrAlreadyPrinted for any error.
base::Expected<void> ErrorAlreadyPrinted(const base::Expected<void>& result);

}  // namespace quorvel::cmd::errorhandling
