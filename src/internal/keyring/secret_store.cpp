/*
 * Defines the keyring's two sentinel errors once, for stores to return or wrap.
 */
#include "internal/keyring/secret_store.h"

namespace quorvel::keyring {

const base::Error ErrNotFound = base::Error::New("secret not found in keyring");
const base::Error ErrUnavailable = base::Error::New("the system keyring is not available");

}  // namespace quorvel::keyring
