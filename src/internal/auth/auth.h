// Everything the tool knows of its users' identity: the identity provider's
// OAuth 2.0 device authorisation grant (RFC 8628), the refresh-token grant
// (RFC 6749 section 6), token revocation (RFC 7009), the tokens in the
// keyring, and the login state judged by the access token's claims.
//
// Tokens, codes and form bodies are secrets: they never reach the log or
// the text of any error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/fwd.h"
#include "internal/auth/jwt.h"

namespace quorvel::auth {

extern const base::Error ErrUserNotLoggedIn;  // no user, or an empty access token
extern const base::Error ErrInvalidToken;     // undecodable, or issued in the future
extern const base::Error ErrExpiredToken;
extern const base::Error ErrNotBeforeNotSatisfied;
extern const base::Error ErrIssuerMissing;
extern const base::Error ErrIssuerMismatch;
extern const base::Error ErrInvalidClient;      // revocation: "invalid_client"
extern const base::Error ErrInvalidRequest;     // revocation: "invalid_request"
extern const base::Error ErrUnexpected;         // revocation: any other error
extern const base::Error ErrCanceled;           // the wait was stopped
extern const base::Error ErrDeviceCodeExpired;  // no answer of the provider ended the wait in time

// A reply of the identity provider is read up to this size: its tokens take
// a few KiB.
inline constexpr size_t kMaxReply = 1024 * 1024;

// How long a device code lives when the provider names no expires_in, and
// the longest wait for one whatever it names.
inline constexpr std::chrono::seconds kDefaultDeviceCodeExpiry{15 * 60};
inline constexpr std::chrono::seconds kMaxDeviceCodeExpiry{24 * 3600};
// What each "slow_down" of the provider adds to the polling interval.
inline constexpr std::chrono::seconds kSlowDownStep{5};

// The scopes asked for, joined by blanks.
inline constexpr char kScope[] = "openid profile offline_access email";

struct Credentials {
  std::string Audience;
  std::string ClientID;
  std::string DeviceCodeEndpoint;
  std::string OauthTokenEndpoint;
  std::string RevokeTokenEndpoint;
};

struct DeviceCodeState {
  std::string DeviceCode;
  std::string UserCode;
  // "verification_uri_complete", or "verification_uri" when the provider
  // sends no complete form.
  std::string VerificationURI;
  int64_t ExpiresIn = 0;
  int64_t Interval = 0;
  // Interval + 3 seconds, never below 1 second (nor above a day).
  std::chrono::seconds IntervalDuration() const;
  // ExpiresIn, or 15 minutes when the provider gave none; at most a day.
  std::chrono::seconds ExpiryDuration() const;
};

// A successful login.
struct Result {
  std::string IDToken;
  std::string AccessToken;
  std::string RefreshToken;
  std::chrono::system_clock::time_point ExpiresAt;
};

// The refresh grant's answer. RefreshToken is set only when the provider
// rotates it.
struct TokenResponse {
  std::string AccessToken;
  std::string IDToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
  std::string RefreshToken;
};

// The logged-in user: a snapshot of the keyring.
struct User {
  std::string AccessToken;
  std::string RefreshToken;
  std::string Tenant;

  // One of the error values itself, never wrapped; none for a valid token.
  base::Expected<void> CheckAuthenticationStatus() const;
  base::Expected<void> CheckAuthenticationStatus(int64_t now) const;
  bool HasExpiredToken() const;
  base::Expected<Claims> extractToken() const;
};

// The status of a user that may be missing.
base::Expected<void> CheckAuthenticationStatus(const std::optional<User>& user);

// Paces the polling of the token endpoint.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // Waits for the next tick, or until `until` if that comes first; false
  // when stop was requested first.
  virtual bool Wait(std::stop_token stop, std::chrono::steady_clock::time_point until) = 0;
  // Lengthens the period from now on.
  virtual void SlowDown(std::chrono::seconds by) = 0;
};

// Ticks every period, the first one period after it is made.
class IntervalTicker : public Ticker {
 public:
  explicit IntervalTicker(std::chrono::milliseconds period);
  bool Wait(std::stop_token stop, std::chrono::steady_clock::time_point until) override;
  void SlowDown(std::chrono::seconds by) override;

 private:
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point next_;
  std::mutex mu_;
  std::condition_variable_any cv_;
};

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  virtual base::Expected<DeviceCodeState> GetDeviceCode(std::stop_token stop,
                                                        http::Client& client) = 0;
  // A user only when both tokens are stored.
  virtual std::optional<User> GetLoggedInUserFromKeyring() = 0;
  virtual base::Expected<void> OpenURL(const std::string& address) = 0;
  virtual base::Expected<TokenResponse> RegenerateAccessToken(http::Client& client,
                                                              const std::string& refresh_token) = 0;
  virtual base::Expected<void> RemoveLoggedInUserFromKeyring() = 0;
  virtual base::Expected<void> RevokeRefreshToken(http::Client& client,
                                                  const std::string& refresh_token) = 0;
  virtual base::Expected<void> StoreAccessToken(const std::string& token) = 0;
  virtual base::Expected<void> StoreRefreshToken(const std::string& token) = 0;
  virtual base::Expected<Result> WaitUntilUserLogsIn(std::stop_token stop, http::Client& client,
                                                     const DeviceCodeState& state) = 0;
};

class TenantAuthenticator : public Authenticator {
 public:
  TenantAuthenticator(std::string tenant, Credentials credentials)
      : tenant_(std::move(tenant)), credentials_(std::move(credentials)) {}

  base::Expected<DeviceCodeState> GetDeviceCode(std::stop_token stop,
                                                http::Client& client) override;
  std::optional<User> GetLoggedInUserFromKeyring() override;
  base::Expected<void> OpenURL(const std::string& address) override;
  base::Expected<TokenResponse> RegenerateAccessToken(http::Client& client,
                                                      const std::string& refresh_token) override;
  base::Expected<void> RemoveLoggedInUserFromKeyring() override;
  base::Expected<void> RevokeRefreshToken(http::Client& client,
                                          const std::string& refresh_token) override;
  base::Expected<void> StoreAccessToken(const std::string& token) override;
  base::Expected<void> StoreRefreshToken(const std::string& token) override;
  base::Expected<Result> WaitUntilUserLogsIn(std::stop_token stop, http::Client& client,
                                             const DeviceCodeState& state) override;

  const std::string& tenant() const { return tenant_; }
  const Credentials& credentials() const { return credentials_; }

 private:
  std::string tenant_;
  Credentials credentials_;
};

// The authenticator of a tenant: endpoints under "https://" + domain.
TenantAuthenticator NewTenantAuthenticator(std::string domain, std::string client_id,
                                           std::string audience);

// The one authenticator of the tool, from the build-time settings.
TenantAuthenticator& QuorvelTenantAuthenticator();

base::Expected<DeviceCodeState> getDeviceCodeState(std::stop_token stop, http::Client& client,
                                                   const Credentials& credentials);
// Polls until the provider answers, the stop, or `expires` (the device
// code's end: past it only ErrDeviceCodeExpired can come).
base::Expected<Result> waitUntilUserLogsIn(
    std::stop_token stop, http::Client& client, Ticker& ticker, const std::string& device_code,
    const Credentials& credentials,
    std::chrono::steady_clock::time_point expires = std::chrono::steady_clock::time_point::max());
base::Expected<TokenResponse> refreshAccessToken(http::Client& client,
                                                 const std::string& refresh_token,
                                                 const Credentials& credentials);
base::Expected<void> revokeRefreshToken(http::Client& client, const std::string& token,
                                        const Credentials& credentials);
std::optional<User> getLoggedInUserFromKeyring(const std::string& tenant);
base::Expected<void> validateToken(const Claims& claims, std::string_view tenant, int64_t now);
base::Expected<void> validateAccessToken(std::string_view token);
bool tokenExpired(const Claims& claims, int64_t now);

// Opens an http or https address in the browser with the system's opener,
// started directly (no shell), and waits for it to end.
base::Expected<void> OpenURL(const std::string& address);

// application/x-www-form-urlencoded.
std::string EncodeForm(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

}  // namespace quorvel::auth
