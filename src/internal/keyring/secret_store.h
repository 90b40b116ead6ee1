// The system keyring as a store of secrets addressed by service name and
// account. On Linux it is the Secret Service through libsecret, loaded on
// first use; on macOS the user's default keychain.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::keyring {

// The one error for a missing entry, distinct from every other failure.
extern const base::Error ErrNotFound;
// The keyring cannot be reached at all (libsecret missing, no Secret Service).
extern const base::Error ErrUnavailable;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Sets the value under (service, account), replacing any value there.
  // Values are bytes: they are stored and read back unchanged.
  virtual base::Expected<void> Set(std::string_view service, std::string_view account,
                                   std::string_view value) = 0;
  virtual base::Expected<std::string> Get(std::string_view service, std::string_view account) = 0;
  virtual base::Expected<void> Delete(std::string_view service, std::string_view account) = 0;
};

// The platform's store; built on first use.
SecretStore& DefaultSecretStore();

}  // namespace quorvel::keyring
