// A request multiplexer and a static file server over an embedded tree, on
// the GraphQL transports' HTTP server.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "assets/assets.h"
#include "graphql/transport/handler.h"

namespace quorvel::server {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using ::graphql::transport::Request;
using ::graphql::transport::Stream;
using HttpResponse = http::response<http::string_body>;

// The answer to a request.
using Handler = std::function<HttpResponse(const Request&)>;
// The answer to a request, computed where the handler chooses (the GraphQL
// operations run on the transport's operation threads).
using AsyncHandler = std::function<asio::awaitable<HttpResponse>(const Request&)>;
// Takes over the connection of a WebSocket upgrade; false when the
// connection must not be reused.
using UpgradeHandler = std::function<asio::awaitable<bool>(Stream&, Request&)>;

// The path of a request target: before the query, percent-decoded.
std::string RequestPath(std::string_view target);

// Whether a value taken from a request may be copied into a response header:
// no control byte but tab.
bool SafeHeaderValue(std::string_view value);

// Routes by path; the longest matching pattern wins. A pattern that ends in
// "/" matches its whole sub-tree, any other pattern only its exact path. A
// path that is not clean ("//", "." or ".." elements) is redirected to its
// clean form.
class ServeMux {
 public:
  void Handle(std::string pattern, Handler handler);
  void HandleAsync(std::string pattern, AsyncHandler handler);
  // The handler of the WebSocket upgrades that the pattern matches.
  void HandleUpgrade(std::string pattern, UpgradeHandler handler);

  // The upgrade handler of the request's route, if it is an upgrade and
  // its route has one.
  const UpgradeHandler* Upgrade(const Request& request) const;
  // The answer of the request's route by its plain handler.
  HttpResponse Respond(const Request& request) const;
  // The answer of the request's route, by its asynchronous handler when it
  // has one.
  asio::awaitable<HttpResponse> Serve(const Request& request) const;

 private:
  struct Route {
    Handler handler;
    AsyncHandler async;
    UpgradeHandler upgrade;
  };
  const Route* Match(std::string_view path) const;
  // The redirect to the clean path, or the route (null: none).
  std::optional<HttpResponse> Find(const Request& request, const Route*& route) const;
  std::map<std::string, Route, std::less<>> routes_;
};

// The media type of a file name by its extension; empty when unknown.
std::string_view ContentTypeByExtension(std::string_view name);

// Serves the files of a tree whose names start with `root` + "/": the request
// path names the file below it. Content type by extension, single byte
// ranges, a listing for a folder path, "404 page not found" otherwise.
HttpResponse ServeFile(const Request& request, const assets::FileTree& tree, std::string_view root);

// A plain answer with the status and text.
HttpResponse TextResponse(const Request& request, http::status status, std::string_view text);

}  // namespace quorvel::server
