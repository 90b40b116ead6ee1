// The session ID of the development API (an ID text) as the session store's
// number.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace quorvel::graphql {

// Unsigned decimal digits only; the error quotes the text.
base::Expected<uint64_t> ParseSessionID(const std::string& id);

}  // namespace quorvel::graphql
