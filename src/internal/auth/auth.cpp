/*
 * Logs a user in through the OAuth device flow and renews, revokes and stores the tokens. A login
 * first asks for a device code, then polls the token endpoint at the ticker's pace until the
 * provider grants or refuses it, the code expires or the caller stops it. Requests go out as
 * encoded forms and replies pass through shared JSON helpers, which check types but leave missing
 * members to the callers. TenantAuthenticator ties these functions to one tenant's endpoints and
 * keyring entries. Waiting for the login returns the tokens without storing them, so storing is a
 * separate step for the caller.
 */
#include "internal/auth/auth.h"

#include <algorithm>
#include <limits>

#include "base/format.h"
#include "gqlclient/gqlclient.h"
#include "http/http.h"
#include "internal/keyring/keyring.h"
#include "slog/slog.h"

namespace quorvel::auth {

const base::Error ErrUserNotLoggedIn = base::Error::New("user is logged in");
const base::Error ErrInvalidToken = base::Error::New("token is invalid");
const base::Error ErrExpiredToken = base::Error::New("token is expired");
const base::Error ErrNotBeforeNotSatisfied = base::Error::New("nbf not satisfied");
const base::Error ErrIssuerMissing =
    base::Error::New("\"iss\" not satisfied: claim \"iss\" does not exist");
const base::Error ErrIssuerMismatch =
    base::Error::New("\"iss\" not satisfied: values do not match");
// revokeRefreshToken turns the provider's codes "invalid_client" and "invalid_request" into the
// first two of these, and any other code, or none, into ErrUnexpected.
const base::Error ErrInvalidClient = base::Error::New("invalid client");
const base::Error ErrInvalidRequest = base::Error::New("invalid request");
const base::Error ErrUnexpected = base::Error::New("unexpected error");
// Given both when a stop was asked for before the device code request and when it ends the wait
// between polls.
const base::Error ErrCanceled = base::Error::New("context canceled");
const base::Error ErrDeviceCodeExpired =
    base::Error::New("the device code expired before the login was confirmed");

namespace {

using json = gqlclient::Json;

constexpr char kDeviceCodeGrant[] = "urn:ietf:params:oauth:grant-type:device_code";

// The body must already be encoded by EncodeForm. The status is left to the callers, which treat
// it differently: polling ignores it, the others expect 200.
base::Expected<http::Response> postForm(http::Client& client, const std::string& url,
                                        std::string body) {
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = std::move(body);
  // A refusal is kept whole: the provider's JSON in it decides (a poll's
  // "authorization_pending" comes with status 400); an error text quotes
  // only its head (bodyText).
  req.max_body = kMaxReply;
  return client.Do(req);
}

// Parses a reply body within the bounds of the platform's replies; the error
// never quotes the body, which may hold tokens.
base::Expected<json> parseJSON(const std::string& body) {
  auto j = gqlclient::ParseJson(body);
  if (!j) {
    // This error is passed on unchanged so that callers can still recognise it with base::Is;
    // other parse errors are replaced by a fixed text.
    if (base::Is(j.error(), gqlclient::ErrJsonBounds)) return base::Fail(j.error());
    return base::Fail("the reply is not valid JSON");
  }
  // The decoders look members up by name, which makes sense in an object alone; a valid array or
  // number is refused here.
  if (!j->is_object()) return base::Fail("the reply is not a JSON object");
  return std::move(*j);
}

// The reply's body as an error quotes it.
base::PeerText bodyText(const http::Response& res) {
  return base::PeerText(http::Excerpt(res.body, res.body_size, false));
}

// Reads an optional member; absent or null leaves `out` as it is.
base::Expected<void> textMember(const json& j, const char* name, std::string& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return {};
  // A wrong type is an error and not treated as absent. The message names the member but not its
  // value, which may be a token.
  if (!it->is_string()) return base::Fail(base::Format("member %q is not a text", name));
  out = it->get<std::string>();
  return {};
}

// The whole-number twin of textMember: absent or null leaves `out` alone, while 3600.5 or the text
// "3600" is an error.
base::Expected<void> intMember(const json& j, const char* name, int64_t& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_number_integer() && !it->is_number_unsigned()) {
    return base::Fail(base::Format("member %q is not a whole number", name));
  }
  // JSON numbers up to 2^64 - 1 parse as unsigned. Without this check 9223372036854775808 would
  // turn into a negative int64_t.
  if (it->is_number_unsigned() &&
      it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return base::Fail(base::Format("member %q is out of range", name));
  }
  out = it->get<int64_t>();
  return {};
}

// No member is required here; a missing one leaves the field as DeviceCodeState sets it up.
base::Expected<DeviceCodeState> decodeDeviceCodeState(const std::string& body) {
  BASE_ASSIGN_OR_RETURN(auto j, parseJSON(body));
  DeviceCodeState state;
  std::string base_uri;
  BASE_TRY(textMember(j, "device_code", state.DeviceCode));
  BASE_TRY(textMember(j, "user_code", state.UserCode));
  BASE_TRY(textMember(j, "verification_uri", base_uri));
  BASE_TRY(textMember(j, "verification_uri_complete", state.VerificationURI));
  BASE_TRY(intMember(j, "expires_in", state.ExpiresIn));
  BASE_TRY(intMember(j, "interval", state.Interval));
  // The complete address is preferred because it already carries the user code; the plain one
  // serves when the provider sends no complete one.
  if (state.VerificationURI.empty()) state.VerificationURI = base_uri;
  return state;
}

// One type for both outcomes of a poll. `error` is optional because its presence decides: unset
// means the login was granted, while even an empty text means it was not.
struct PollReply {
  std::string access_token, id_token, refresh_token, scope, token_type, error_description;
  int64_t expires_in = 0;
  std::optional<std::string> error;
};

base::Expected<PollReply> decodePollReply(const std::string& body) {
  BASE_ASSIGN_OR_RETURN(auto j, parseJSON(body));
  PollReply r;
  BASE_TRY(textMember(j, "access_token", r.access_token));
  BASE_TRY(textMember(j, "id_token", r.id_token));
  BASE_TRY(textMember(j, "refresh_token", r.refresh_token));
  BASE_TRY(textMember(j, "scope", r.scope));
  BASE_TRY(textMember(j, "token_type", r.token_type));
  BASE_TRY(textMember(j, "error_description", r.error_description));
  BASE_TRY(intMember(j, "expires_in", r.expires_in));
  // Read by hand and not with textMember, which could not tell an absent member from an empty one.
  auto err = j.find("error");
  if (err != j.end() && !err->is_null()) {
    if (!err->is_string()) return base::Fail("member \"error\" is not a text");
    r.error = err->get<std::string>();
  }
  return r;
}

// A missing access token passes here as an empty text; refreshAccessToken is the one that refuses
// it.
base::Expected<TokenResponse> decodeTokenResponse(const std::string& body) {
  BASE_ASSIGN_OR_RETURN(auto j, parseJSON(body));
  TokenResponse out;
  BASE_TRY(textMember(j, "access_token", out.AccessToken));
  BASE_TRY(textMember(j, "id_token", out.IDToken));
  BASE_TRY(textMember(j, "token_type", out.TokenType));
  BASE_TRY(textMember(j, "refresh_token", out.RefreshToken));
  BASE_TRY(intMember(j, "expires_in", out.ExpiresIn));
  return out;
}

// The error that ends a login the provider refused: its description, else its code.
base::Error refusal(const PollReply& r) {
  // `r.error` must be set, as it is read below without a check. The provider's words are passed as
  // arguments and not as the format, so a "%" in them does no harm.
  if (!r.error_description.empty()) {
    return base::Errorf("%s", base::Lines(base::PeerText(r.error_description)));
  }
  if (!r.error->empty()) return base::Errorf("%s", base::PeerText(*r.error));
  return base::Error::New("the identity provider refused the login");
}

}  // namespace

// Encodes fields as application/x-www-form-urlencoded: {"scope", "a b&c"} gives "scope=a+b%26c".
// Order and duplicates are kept as given.
std::string EncodeForm(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto append = [&out](std::string_view text) {
    // The byte must be unsigned: for 0xC3 the shift gives 12, hence "%C3", while a signed char
    // could give a negative index.
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  for (const auto& [name, value] : fields) {
    // Even a field with an empty name and value adds "=", so `out` is empty before the first field
    // only and no separator is lost.
    if (!out.empty()) out += '&';
    append(name);
    out += '=';
    append(value);
  }
  return out;
}

std::chrono::seconds DeviceCodeState::IntervalDuration() const {
  // Bounded above too, so that no value the provider sends can overflow the clock.
  constexpr int64_t kMaxInterval = 24 * 3600;
  // The 3 seconds are added to what the provider asks for, so 5 becomes 8. The lower bound of -2
  // keeps the result at 1 second or more: -10 is raised to -2 and gives 1, while 0 gives 3.
  return std::chrono::seconds(std::clamp<int64_t>(Interval, -2, kMaxInterval) + 3);
}

std::chrono::seconds DeviceCodeState::ExpiryDuration() const {
  // Zero or a negative lifetime counts as not given and gets the default; a very long one is cut
  // to kMaxDeviceCodeExpiry, so a poll can't go on for as long as the provider likes.
  return ExpiresIn > 0
             ? std::chrono::seconds(std::min<int64_t>(ExpiresIn, kMaxDeviceCodeExpiry.count()))
             : kDefaultDeviceCodeExpiry;
}

// The first tick is one full period away, so the first poll doesn't follow the device code request
// at once.
IntervalTicker::IntervalTicker(std::chrono::milliseconds period)
    : period_(period), next_(std::chrono::steady_clock::now() + period) {}

// Gives false only when a stop was requested. True means that a tick came due or that `until` was
// reached, and the caller must check the clock to tell which.
bool IntervalTicker::Wait(std::stop_token stop, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  // The predicate is always false, so a spurious wake-up doesn't end the wait; only the time or a
  // stop does.
  cv_.wait_until(lock, stop, std::min(next_, until), [] { return false; });
  if (stop.stop_requested()) return false;
  // A tick missed while the caller was busy fires at once, as one tick.
  next_ = std::max(next_ + period_, std::chrono::steady_clock::now());
  return true;
}

// The tick already scheduled moves along with the period, so the very next wait is longer too.
// With a period of 8 and `by` of 5, a tick due 8 seconds after the last one comes after 13.
void IntervalTicker::SlowDown(std::chrono::seconds by) {
  std::lock_guard lock(mu_);
  period_ += by;
  next_ += by;
}

// The stop token is looked at once, before the request. It isn't handed to the client, so a stop
// during the request goes unnoticed here.
base::Expected<DeviceCodeState> getDeviceCodeState(std::stop_token stop, http::Client& client,
                                                   const Credentials& credentials) {
  if (stop.stop_requested()) return base::Fail(ErrCanceled);
  auto res = postForm(client, credentials.DeviceCodeEndpoint,
                      EncodeForm({{"client_id", credentials.ClientID},
                                  {"scope", kScope},
                                  {"audience", credentials.Audience}}));
  if (!res) return base::Fail(base::Error::WrapPrefix("failed to send the request", res.error()));
  if (res->status != 200) {
    return base::Fail(base::Errorf("received a %d response: %s", res->status, bodyText(*res)));
  }
  // An error from here doesn't quote the body, unlike the one above, because a 200 reply holds the
  // device code.
  auto state = decodeDeviceCodeState(res->body);
  if (!state) {
    return base::Fail(base::Error::WrapPrefix("failed to decode the response", state.error()));
  }
  return state;
}

// Polls until the login is decided. Pending and slow_down replies lead to another wait; a failed
// request, an unreadable reply or any other error code ends the login at once.
base::Expected<Result> waitUntilUserLogsIn(std::stop_token stop, http::Client& client,
                                           Ticker& ticker, const std::string& device_code,
                                           const Credentials& credentials,
                                           std::chrono::steady_clock::time_point expires) {
  // Built once, since each poll sends the same form.
  const std::string form = EncodeForm({{"client_id", credentials.ClientID},
                                       {"grant_type", kDeviceCodeGrant},
                                       {"device_code", device_code}});
  while (true) {
    // Passing `expires` keeps a long interval from sleeping past the end of the code's life. Wait
    // returns true in that case, so the check below has to tell an expired code from an ordinary
    // tick.
    if (!ticker.Wait(stop, expires)) return base::Fail(ErrCanceled);
    if (std::chrono::steady_clock::now() >= expires) return base::Fail(ErrDeviceCodeExpired);
    auto res = postForm(client, credentials.OauthTokenEndpoint, form);
    if (!res) return base::Fail(base::Error::WrapPrefix("cannot get device code", res.error()));
    // The status is not looked at: the reply's "error" member decides.
    auto reply = decodePollReply(res->body);
    if (!reply) return base::Fail(base::Error::WrapPrefix("cannot decode response", reply.error()));
    if (reply->error) {
      if (*reply->error == "authorization_pending") continue;
      if (*reply->error == "slow_down") {
        slog::Debug("the identity provider asks to poll less often");
        // Lasts for the rest of this login, and several such replies add up.
        ticker.SlowDown(kSlowDownStep);
        continue;
      }
      return base::Fail(refusal(*reply));
    }
    // A reply without "error" counts as granted whatever its status, so the token is checked
    // before anything is returned. If the member is missing, an empty text is what gets checked.
    BASE_TRY(validateAccessToken(reply->access_token));
    // Bounded so that no lifetime the provider sends overflows the clock.
    constexpr int64_t kMaxLifetime = int64_t{100} * 366 * 24 * 3600;
    // At nanosecond resolution a 64-bit clock spans about 292 years to either side, so adding an
    // unbounded number of seconds could overflow. A negative lifetime is allowed and gives an
    // expiry in the past.
    auto lifetime =
        std::chrono::seconds(std::clamp(reply->expires_in, -kMaxLifetime, kMaxLifetime));
    return Result{reply->id_token, reply->access_token, reply->refresh_token,
                  std::chrono::system_clock::now() + lifetime};
  }
}

// Trades a refresh token for a new access token without touching the keyring; the caller stores
// what comes back.
base::Expected<TokenResponse> refreshAccessToken(http::Client& client,
                                                 const std::string& refresh_token,
                                                 const Credentials& credentials) {
  constexpr char kPrefix[] = "cannot get a new access token from the refresh token";
  auto res = postForm(client, credentials.OauthTokenEndpoint,
                      EncodeForm({{"grant_type", "refresh_token"},
                                  {"client_id", credentials.ClientID},
                                  {"refresh_token", refresh_token}}));
  if (!res) return base::Fail(base::Error::WrapPrefix(kPrefix, res.error()));
  if (res->status != 200) return base::Fail(base::Errorf("%s: %s", kPrefix, bodyText(*res)));
  auto out = decodeTokenResponse(res->body);
  if (!out) return base::Fail(base::Error::WrapPrefix("cannot decode response", out.error()));
  // The decoder accepts a reply without the token, so a 200 status alone doesn't show success. The
  // refresh token may be missing without an error.
  if (out->AccessToken.empty()) {
    return base::Fail(base::Format("%s: the reply holds no access token", kPrefix));
  }
  return out;
}

base::Expected<void> revokeRefreshToken(http::Client& client, const std::string& token,
                                        const Credentials& credentials) {
  BASE_ASSIGN_OR_RETURN(
      auto res, postForm(client, credentials.RevokeTokenEndpoint,
                         EncodeForm({{"client_id", credentials.ClientID}, {"token", token}})));
  // The body of a success is not read, so it may be empty or something other than JSON.
  if (res.status == 200) return {};
  // A refusal that isn't a JSON object returns the parse error and not ErrUnexpected, which is
  // kept for readable replies with an unknown code.
  BASE_ASSIGN_OR_RETURN(auto j, parseJSON(res.body));
  std::string code;
  BASE_TRY(textMember(j, "error", code));
  if (code == "invalid_client") return base::Fail(ErrInvalidClient);
  if (code == "invalid_request") return base::Fail(ErrInvalidRequest);
  return base::Fail(ErrUnexpected);
}

// Needs both tokens: with one missing the user counts as not logged in. Both are looked up before
// either is tested, so the debug log shows each failure, while the caller just gets nullopt.
std::optional<User> getLoggedInUserFromKeyring(const std::string& tenant) {
  auto access = keyring::GetAccessToken(tenant);
  auto refresh = keyring::GetRefreshToken(tenant);
  if (!access) slog::Debug("no access token in the keyring", {{"error", access.error()}});
  if (!refresh) slog::Debug("no refresh token in the keyring", {{"error", refresh.error()}});
  if (!access || !refresh) return std::nullopt;
  return User{std::move(*access), std::move(*refresh), tenant};
}

base::Expected<DeviceCodeState> TenantAuthenticator::GetDeviceCode(std::stop_token stop,
                                                                   http::Client& client) {
  return getDeviceCodeState(stop, client, credentials_);
}

std::optional<User> TenantAuthenticator::GetLoggedInUserFromKeyring() {
  return getLoggedInUserFromKeyring(tenant_);
}

base::Expected<void> TenantAuthenticator::OpenURL(const std::string& address) {
  // The namespace is needed: a bare OpenURL would find this method first and call itself without
  // end.
  return auth::OpenURL(address);
}

base::Expected<TokenResponse> TenantAuthenticator::RegenerateAccessToken(
    http::Client& client, const std::string& refresh_token) {
  return refreshAccessToken(client, refresh_token, credentials_);
}

// Removes the local copies only. The refresh token stays valid at the provider until
// RevokeRefreshToken is called, which needs the token and so has to get it before it is deleted
// here.
base::Expected<void> TenantAuthenticator::RemoveLoggedInUserFromKeyring() {
  return keyring::DeleteTokens(tenant_);
}

base::Expected<void> TenantAuthenticator::RevokeRefreshToken(http::Client& client,
                                                             const std::string& refresh_token) {
  return revokeRefreshToken(client, refresh_token, credentials_);
}

// The two tokens are stored by separate calls, and GetLoggedInUserFromKeyring finds no user until
// both are there.
base::Expected<void> TenantAuthenticator::StoreAccessToken(const std::string& token) {
  return keyring::StoreAccessToken(tenant_, token);
}

base::Expected<void> TenantAuthenticator::StoreRefreshToken(const std::string& token) {
  return keyring::StoreRefreshToken(tenant_, token);
}

base::Expected<Result> TenantAuthenticator::WaitUntilUserLogsIn(std::stop_token stop,
                                                                http::Client& client,
                                                                const DeviceCodeState& state) {
  // The lifetime is counted from this call and not from when the code was issued, so the wait
  // should start soon after GetDeviceCode. The steady clock keeps the deadline right if the system
  // time is changed.
  auto expires = std::chrono::steady_clock::now() + state.ExpiryDuration();
  IntervalTicker ticker(state.IntervalDuration());
  return waitUntilUserLogsIn(stop, client, ticker, state.DeviceCode, credentials_, expires);
}

TenantAuthenticator NewTenantAuthenticator(std::string domain, std::string client_id,
                                           std::string audience) {
  // `domain` comes without a scheme. The addresses are built from it first, because it is moved
  // away in the return statement.
  std::string base = "https://" + domain;
  // The values are matched to the fields by position: audience, client id, then the device code,
  // token and revoke endpoints. Several are plain texts, so swapping two would still compile.
  Credentials credentials{std::move(audience), std::move(client_id), base + "/oauth/device/code/",
                          base + "/oauth/token/", base + "/oauth/revoke/"};
  return TenantAuthenticator(std::move(domain), std::move(credentials));
}

}  // namespace quorvel::auth
