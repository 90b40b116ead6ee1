// An identity provider and keyring in memory, for tests of the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/auth.h"

namespace quorvel::auth::authtest {

// base64url without padding.
std::string Base64URL(std::string_view bytes);
// An unsigned JWT whose payload is the given JSON text.
std::string MintToken(std::string_view payload_json);
// A token of `tenant` that expires `seconds` from now (negative: in the past).
std::string TokenExpiringIn(std::string_view tenant, int64_t seconds);

class FakeAuthenticator : public auth::Authenticator {
 public:
  FakeAuthenticator();

  // What the operations give; the stores write into the fields below
  // unless their error is set.
  base::Expected<auth::DeviceCodeState> device_code;
  base::Expected<void> open_url;
  base::Expected<auth::Result> login_result;
  base::Expected<auth::TokenResponse> regenerated;
  base::Expected<void> revoke;
  base::Error remove_error, store_access_error, store_refresh_error;

  std::optional<std::string> access_token;  // the keyring
  std::optional<std::string> refresh_token;
  // Each call: its name and the argument that matters.
  std::vector<std::string> calls;

  base::Expected<auth::DeviceCodeState> GetDeviceCode(std::stop_token, http::Client&) override;
  std::optional<auth::User> GetLoggedInUserFromKeyring() override;
  base::Expected<void> OpenURL(const std::string& address) override;
  base::Expected<auth::TokenResponse> RegenerateAccessToken(http::Client&,
                                                            const std::string& token) override;
  base::Expected<void> RemoveLoggedInUserFromKeyring() override;
  base::Expected<void> RevokeRefreshToken(http::Client&, const std::string& token) override;
  base::Expected<void> StoreAccessToken(const std::string& token) override;
  base::Expected<void> StoreRefreshToken(const std::string& token) override;
  base::Expected<auth::Result> WaitUntilUserLogsIn(std::stop_token, http::Client&,
                                                   const auth::DeviceCodeState& state) override;
};

}  // namespace quorvel::auth::authtest
