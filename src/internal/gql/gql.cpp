/*
 * Resolves the platform's endpoints and bearer token and builds the GraphQL clients from them. The
 * shared query client puts the token on through AuthenticatingRoundTripper, the typed client
 * through a request hook, and the subscription client through a header option. GetClient fixes its
 * endpoint and token on first use; the two New functions read them again on each call.
 */
#include "internal/gql/gql.h"

#include <strings.h>

#include <cstdlib>
#include <mutex>

#include "internal/auth/auth.h"

namespace quorvel::gql {
namespace {

// Gives an empty string for an unset variable, so callers treat unset and empty alike.
std::string NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

std::string Bearer(const std::string& token) { return "Bearer " + token; }

// The access token of the user stored in the keyring.
std::optional<std::string> loggedInAccessToken() {
  auto user = auth::QuorvelTenantAuthenticator().GetLoggedInUserFromKeyring();
  // A failed keyring lookup counts as not logged in: the error is dropped and requests go out
  // without a token.
  if (!user) return std::nullopt;
  return user->AccessToken;
}

gqlclient::QueryClient* client = nullptr;
std::once_flag once;

void initClient() {
  // Declared before the client that uses it. Function statics are destroyed in reverse order, so
  // the transport also outlives the client.
  static AuthenticatingRoundTripper transport(http::DefaultClient(), getAccessToken());
  static gqlclient::QueryClient shared(getHTTPURL(), transport);
  client = &shared;
}

}  // namespace

std::string getHTTPURL() {
  std::string url = NonEmptyEnv("QUORVEL_GRAPHQL_HTTP_URL");
  return url.empty() ? QV_GRAPHQL_HTTP_URL : url;
}

std::string getWSURL() {
  std::string url = NonEmptyEnv("QUORVEL_GRAPHQL_WS_URL");
  return url.empty() ? QV_GRAPHQL_WS_URL : url;
}

std::optional<std::string> getAccessToken() {
  std::string token = NonEmptyEnv("QUORVEL_ACCESS_TOKEN");
  // Returns before the keyring is touched, so a token in the environment works without a stored
  // login.
  if (!token.empty()) return token;
  return loggedInAccessToken();
}

base::Expected<http::Response> AuthenticatingRoundTripper::Do(const http::Request& request,
                                                              const http::BodySink& sink) {
  // With no token the request passes unchanged, including any Authorization header it already has.
  if (!accessToken_) return proxied_.Do(request, sink);
  // The caller's request is const, so the header is swapped in a copy. Old values are erased
  // whatever their case, or two Authorization headers could be sent.
  http::Request authorized = request;
  std::erase_if(authorized.headers, [](const http::Header& h) {
    return strcasecmp(h.name.c_str(), "Authorization") == 0;
  });
  authorized.headers.push_back({"Authorization", Bearer(*accessToken_)});
  return proxied_.Do(authorized, sink);
}

gqlclient::QueryClient& GetClient() {
  // Concurrent first callers wait until initClient has finished, so none sees a null client.
  std::call_once(once, initClient);
  return *client;
}

gqlclient::Client NewClient() {
  gqlclient::Client::RequestHook hook;
  if (auto token = getAccessToken()) {
    // The header text is captured by value, because the hook outlives the local token. With no
    // token the hook stays empty.
    hook = [header = Bearer(*token)](http::Request& request) {
      std::erase_if(request.headers, [](const http::Header& h) {
        return strcasecmp(h.name.c_str(), "Authorization") == 0;
      });
      request.headers.push_back({"Authorization", header});
    };
  }
  return gqlclient::Client(getHTTPURL(), http::DefaultClient(), std::move(hook));
}

std::unique_ptr<gqlclient::SubscriptionClient> NewSubscriptionClient() {
  gqlclient::SubscriptionOptions options;
  options.url = getWSURL();
  if (auto token = getAccessToken()) options.headers.push_back({"Authorization", Bearer(*token)});
  return std::make_unique<gqlclient::SubscriptionClient>(std::move(options));
}

}  // namespace quorvel::gql
