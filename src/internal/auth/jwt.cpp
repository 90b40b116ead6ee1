/*
 * Turns the text of a token into Claims, or into an error that says which part was wrong.
 * DecodeJWT cuts the token at its two dots, has DecodeObject turn header and payload into JSON
 * through DecodeBase64URL, and picks the claims from the payload. The first failure ends the work,
 * so no partly filled Claims gets out.
 */
#include "internal/auth/jwt.h"

#include <openssl/evp.h>

#include <cmath>
#include <vector>

#include "gqlclient/gqlclient.h"

namespace quorvel::auth {
namespace {

const base::Error ErrMalformed = base::Error::New("token is malformed");

base::Expected<gqlclient::Json> DecodeObject(std::string_view part, std::string_view what) {
  auto bytes = DecodeBase64URL(part);
  if (!bytes)
    return base::Fail(base::Error::Wrap(std::string(what) + " is not base64url", ErrMalformed));
  // Within the bounds of the provider's replies, which carry the token.
  auto json = gqlclient::ParseJson(*bytes);
  if (!json || !json->is_object()) {
    return base::Fail(base::Error::Wrap(std::string(what) + " is not a JSON object", ErrMalformed));
  }
  return std::move(*json);
}

base::Expected<std::optional<int64_t>> TimeClaim(const gqlclient::Json& claims, const char* name) {
  auto it = claims.find(name);
  // A null claim counts as absent, which is no error.
  if (it == claims.end() || it->is_null()) return std::optional<int64_t>();
  // The bound keeps the cast to int64_t below defined, since that type reaches about 9.2e18. A
  // fraction passes and is cut toward zero: 1.9 gives 1.
  if (!it->is_number() || !std::isfinite(it->get<double>()) ||
      std::fabs(it->get<double>()) > 1e15) {
    return base::Fail(
        base::Error::Wrap(std::string("claim ") + name + " is not a time", ErrMalformed));
  }
  // Times are cut to whole seconds.
  if (it->is_number_integer()) return std::optional<int64_t>(it->get<int64_t>());
  return std::optional<int64_t>(static_cast<int64_t>(std::trunc(it->get<double>())));
}

}  // namespace

base::Expected<std::string> DecodeBase64URL(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return base::Fail("invalid base64url length");
  std::string std_text;
  std_text.reserve(text.size() + 3);
  for (char c : text) {
    if (c == '-') {
      std_text += '+';
    } else if (c == '_') {
      std_text += '/';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      std_text += c;
    } else {
      // This also refuses "+", "/", white space and "=" before the end, which the standard decoder
      // might treat differently.
      return base::Fail("invalid base64url character");
    }
  }
  // Lengths 2, 3 and 4 need 2, 1 and 0 signs. "YQ" becomes "YQ==", decodes to 3 bytes and is cut
  // by 2, leaving "a".
  size_t pad = (4 - std_text.size() % 4) % 4;
  std_text.append(pad, '=');
  std::vector<unsigned char> out(std_text.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(std_text.data()),
                          static_cast<int>(std_text.size()));
  if (n < 0) return base::Fail("invalid base64url text");
  // EVP_DecodeBlock counts the padding as zero bytes.
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n) - pad);
}

base::Expected<Claims> DecodeJWT(std::string_view token) {
  size_t first = token.find('.');
  // Without a first dot, second is npos too, so one test below covers both.
  size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return base::Fail(base::Error::Wrap("token does not have three parts", ErrMalformed));
  }
  // The header only has to decode; its content is not used.
  BASE_TRY(DecodeObject(token.substr(0, first), "token header"));
  BASE_ASSIGN_OR_RETURN(auto payload,
                        DecodeObject(token.substr(first + 1, second - first - 1), "token payload"));
  if (!DecodeBase64URL(token.substr(second + 1))) {
    return base::Fail(base::Error::Wrap("token signature is not base64url", ErrMalformed));
  }
  Claims claims;
  BASE_ASSIGN_OR_RETURN(claims.iat, TimeClaim(payload, "iat"));
  BASE_ASSIGN_OR_RETURN(claims.exp, TimeClaim(payload, "exp"));
  BASE_ASSIGN_OR_RETURN(claims.nbf, TimeClaim(payload, "nbf"));
  auto iss = payload.find("iss");
  if (iss != payload.end() && !iss->is_null()) {
    if (!iss->is_string())
      return base::Fail(base::Error::Wrap("claim iss is not a text", ErrMalformed));
    claims.iss = iss->get<std::string>();
  }
  return claims;
}

}  // namespace quorvel::auth
