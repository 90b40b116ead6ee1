#include "internal/auth/authtest/authtest.h"

#include <chrono>

#include "base/format.h"

namespace quorvel::auth::authtest {

std::string Base64URL(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  // count is the number of bits not yet written; bits already used stay above them and the mask
  // hides them. The single byte 0x61 gives 24 (Y) and leaves 2 bits, which the last step shifts up
  // to 16 (Q): "YQ".
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    for (count += 8; count >= 6;) out += kAlphabet[(bits >> (count -= 6)) & 63];
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

std::string MintToken(std::string_view payload_json) {
  // The third part is fixed text in the base64url alphabet, enough for DecodeJWT, which only
  // decodes it.
  return Base64URL(R"({"alg":"RS256","typ":"JWT"})") + "." + Base64URL(payload_json) + ".c2ln";
}

std::string TokenExpiringIn(std::string_view tenant, int64_t seconds) {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // validateToken compares the issuer exactly, closing slash included.
  std::string issuer = "https://" + std::string(tenant) + "/";
  return MintToken(base::Format(R"({"iss":%q,"exp":%d})", issuer, now + seconds));
}

FakeAuthenticator::FakeAuthenticator()
    : device_code(
          auth::DeviceCodeState{"dc-1", "ABCD-EFGH", "https://idp.test/activate?c=1", 900, 0}),
      login_result(auth::Result{"id", "at-1", "rt-1", {}}),
      regenerated(auth::TokenResponse{"at-2", "", "Bearer", 60, ""}) {}

base::Expected<auth::DeviceCodeState> FakeAuthenticator::GetDeviceCode(std::stop_token,
                                                                       http::Client&) {
  calls.push_back("GetDeviceCode");
  return device_code;
}

std::optional<auth::User> FakeAuthenticator::GetLoggedInUserFromKeyring() {
  // One token alone counts as nobody logged in.
  if (!access_token || !refresh_token) return std::nullopt;
  return auth::User{*access_token, *refresh_token, "tenant.test"};
}

base::Expected<void> FakeAuthenticator::OpenURL(const std::string& address) {
  calls.push_back("OpenURL " + address);
  return open_url;
}

base::Expected<auth::TokenResponse> FakeAuthenticator::RegenerateAccessToken(
    http::Client&, const std::string& token) {
  calls.push_back("RegenerateAccessToken " + token);
  return regenerated;
}

base::Expected<void> FakeAuthenticator::RemoveLoggedInUserFromKeyring() {
  calls.push_back("RemoveLoggedInUserFromKeyring");
  // A set error leaves both tokens in place, though the call is already logged.
  if (remove_error) return base::Fail(remove_error);
  access_token.reset();
  refresh_token.reset();
  return {};
}

base::Expected<void> FakeAuthenticator::RevokeRefreshToken(http::Client&,
                                                           const std::string& token) {
  calls.push_back("RevokeRefreshToken " + token);
  return revoke;
}

base::Expected<void> FakeAuthenticator::StoreAccessToken(const std::string& token) {
  calls.push_back("StoreAccessToken " + token);
  if (store_access_error) return base::Fail(store_access_error);
  access_token = token;
  return {};
}

base::Expected<void> FakeAuthenticator::StoreRefreshToken(const std::string& token) {
  calls.push_back("StoreRefreshToken " + token);
  if (store_refresh_error) return base::Fail(store_refresh_error);
  refresh_token = token;
  return {};
}

base::Expected<auth::Result> FakeAuthenticator::WaitUntilUserLogsIn(
    std::stop_token, http::Client&, const auth::DeviceCodeState& state) {
  calls.push_back("WaitUntilUserLogsIn " + state.DeviceCode);
  return login_result;
}

}  // namespace quorvel::auth::authtest
