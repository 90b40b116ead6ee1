/*
 * Defines the shared marker error and swaps any failure for it; the original error is dropped
 * here.
 */
#include "cmd/errorhandling/errorhandling.h"

namespace quorvel::cmd::errorhandling {

const base::Error ErrAlreadyPrinted =
    base::Error::New("represents an error that was printed previously");

base::Expected<void> ErrorAlreadyPrinted(const base::Expected<void>& result) {
  if (result) return {};
  return base::Fail(ErrAlreadyPrinted);
}

}  // namespace quorvel::cmd::errorhandling
