// The login state, judged by the access token's claims.
#include <chrono>

#include "internal/auth/auth.h"

namespace quorvel::auth {
namespace {

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A time claim that is missing, zero or the epoch is not checked.
bool isSet(const std::optional<int64_t>& t) { return t.has_value() && *t != 0; }

}  // namespace

// The first failing check decides the error, so a token both expired and from another issuer is
// reported as expired. With exp 100, now 99 passes and now 100 does not. Unlike the times, the
// issuer must be present.
base::Expected<void> validateToken(const Claims& claims, std::string_view tenant, int64_t now) {
  if (isSet(claims.iat) && *claims.iat > now) return base::Fail(ErrInvalidToken);
  if (isSet(claims.exp) && *claims.exp <= now) return base::Fail(ErrExpiredToken);
  if (isSet(claims.nbf) && *claims.nbf > now) return base::Fail(ErrNotBeforeNotSatisfied);
  if (!claims.iss) return base::Fail(ErrIssuerMissing);
  if (*claims.iss != "https://" + std::string(tenant) + "/") return base::Fail(ErrIssuerMismatch);
  return {};
}

// Checks the form alone: times and issuer are not looked at, and the decoding error reaches the
// caller unchanged.
base::Expected<void> validateAccessToken(std::string_view token) {
  BASE_TRY(DecodeJWT(token));
  return {};
}

// A missing exp counts as 0, so it lies in the past for a positive now.
bool tokenExpired(const Claims& claims, int64_t now) { return now > claims.exp.value_or(0); }

base::Expected<Claims> User::extractToken() const { return DecodeJWT(AccessToken); }

base::Expected<void> User::CheckAuthenticationStatus() const {
  return CheckAuthenticationStatus(nowSeconds());
}

base::Expected<void> User::CheckAuthenticationStatus(int64_t now) const {
  if (AccessToken.empty()) return base::Fail(ErrUserNotLoggedIn);
  auto claims = extractToken();
  // The decoding detail is dropped here; callers see just ErrInvalidToken.
  if (!claims) return base::Fail(ErrInvalidToken);
  return validateToken(*claims, Tenant, now);
}

bool User::HasExpiredToken() const {
  auto claims = extractToken();
  // A token that cannot be decoded is not called expired; CheckAuthenticationStatus reports it as
  // invalid.
  if (!claims) return false;
  return tokenExpired(*claims, nowSeconds());
}

base::Expected<void> CheckAuthenticationStatus(const std::optional<User>& user) {
  if (!user) return base::Fail(ErrUserNotLoggedIn);
  return user->CheckAuthenticationStatus();
}

}  // namespace quorvel::auth
