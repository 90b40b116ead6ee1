// The platform's GraphQL clients as types, without the JSON library: for
// code that makes, holds or hands on a client and leaves requests and replies
// to others. What a request carries and a reply holds is gqlclient.h's.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/fwd.h"

namespace gqlclient {

using Json = nlohmann::ordered_json;

struct Variable;  // gqlclient.h
using Variables = std::vector<Variable>;

// The head of every error text of QueryClient for a GraphQL error of the reply.
inline constexpr char kServerFailurePrefix[] = "graphql: server failure: ";

class QueryClient {
 public:
  QueryClient(std::string url, http::Client& http) : url_(std::move(url)), http_(http) {}

  // Sends the operation and fills `data` from the reply's data (also when the
  // reply carries errors). With files the request is the multipart form:
  // "operations" and "map" (both application/json), then one part per file. Error texts: each
  // GraphQL error is kServerFailurePrefix + message, one per line (messages and their count
  // quoted as ErrorsText quotes them, gqlclient.h); a status outside 2xx is
  // "graphql: HTTP server error (<status line>)" followed by ": " and those
  // texts when the reply had errors; a 2xx reply of another content type is
  // "invalid Content-Type %q: expected application/json".
  base::Expected<void> Run(std::string_view query, const Variables& variables, Json& data) const;

  const std::string& url() const { return url_; }

 private:
  std::string url_;
  http::Client& http_;
};

class Client {
 public:
  using RequestHook = std::function<void(http::Request&)>;
  Client(std::string url, http::Client& http, RequestHook hook = {})
      : url_(std::move(url)), http_(http), hook_(std::move(hook)) {}

  // Posts {"query", "variables"} and fills `data` from the reply's data (also
  // when the reply carries errors). Every failure is a list of GraphQL errors
  // in the form of ErrorsText: a request that cannot be sent, a status other
  // than 200 ("<status line>; body: <quoted body>", of a long body its head
  // and "… (N bytes)", http::Excerpt) and an undecodable reply
  // carry the extension code "request_error", "request_error" and
  // "json_decode_error".
  base::Expected<void> Exec(std::string_view query, Json& data, const Json& variables) const;

  const std::string& url() const { return url_; }
  bool has_hook() const { return static_cast<bool>(hook_); }

 private:
  std::string url_;
  http::Client& http_;
  RequestHook hook_;
};

}  // namespace gqlclient
