// Reading a JWT's claims (RFC 7519, compact form) without checking its
// signature: the tool only reads its own token's times and issuer, and the
// identity provider and the platform judge its authenticity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::auth {

// The claims the login state looks at; times in whole seconds since the epoch.
struct Claims {
  std::optional<int64_t> iat;
  std::optional<int64_t> exp;
  std::optional<int64_t> nbf;
  std::optional<std::string> iss;
};

// Decodes header.payload.signature, each part base64url; header and payload
// must be JSON objects, and the time claims numbers, the issuer a text.
// Errors never hold any part of the token.
base::Expected<Claims> DecodeJWT(std::string_view token);

// base64url (RFC 4648 section 5), with or without padding.
base::Expected<std::string> DecodeBase64URL(std::string_view text);

}  // namespace quorvel::auth
