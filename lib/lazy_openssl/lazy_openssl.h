// OpenSSL loaded on first use. Code calls OpenSSL's functions as usual; the
// first call of any of them loads the shared libraries (and ends the program
// with a message if they cannot be loaded). Load() does the same ahead of
// time and reports the failure as an error instead.
#pragma once

#include "base/error.h"

namespace lazy_openssl {

// Loads OpenSSL once; later calls return the first call's result.
base::Expected<void> Load();

}  // namespace lazy_openssl
