// The identity provider's settings, fixed when the program is built (see
// CMakeLists.txt); none of them is a secret.
#include "internal/auth/auth.h"

namespace quorvel::auth {

TenantAuthenticator& QuorvelTenantAuthenticator() {
  static TenantAuthenticator authenticator =
      NewTenantAuthenticator(QV_AUTH0_DOMAIN, QV_AUTH0_CLIENT_ID, QV_AUTH0_AUDIENCE);
  return authenticator;
}

}  // namespace quorvel::auth
