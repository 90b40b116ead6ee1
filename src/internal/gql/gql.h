// The platform's GraphQL clients: where their endpoints and bearer token come
// from, the shared query-text client, the typed client and the subscription
// client. Building a client tests neither its endpoint nor its token.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gqlclient/client.h"
#include "gqlclient/subscriber.h"
#include "http/http.h"

namespace quorvel::gql {

// QUORVEL_GRAPHQL_HTTP_URL when non-empty, else the build's endpoint.
std::string getHTTPURL();
// QUORVEL_GRAPHQL_WS_URL when non-empty, else the build's endpoint.
std::string getWSURL();
// QUORVEL_ACCESS_TOKEN when non-empty, else the access token of the user
// stored in the keyring (only when both of its tokens are stored), else none.
std::optional<std::string> getAccessToken();

// The HTTP transport of the shared client: sets "Authorization: Bearer
// <token>" (replacing any value) when a token is known, then sends through
// `proxied`.
class AuthenticatingRoundTripper : public http::Client {
 public:
  AuthenticatingRoundTripper(http::Client& proxied, std::optional<std::string> access_token)
      : proxied_(proxied), accessToken_(std::move(access_token)) {}
  base::Expected<http::Response> Do(const http::Request& request,
                                    const http::BodySink& sink = {}) override;

 private:
  http::Client& proxied_;
  std::optional<std::string> accessToken_;
};

// The shared query-text client, built on first use (the token is read then,
// once for the process); every call returns the same client.
gqlclient::QueryClient& GetClient();

// A new typed client on getHTTPURL() that sends through the default HTTP
// client; the token is read once per call.
gqlclient::Client NewClient();

// A new subscription client on getWSURL(); the token is read once per call
// and sent as a handshake header.
std::unique_ptr<gqlclient::SubscriptionClient> NewSubscriptionClient();

}  // namespace quorvel::gql
