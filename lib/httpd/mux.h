// A request multiplexer and a static file server over a tree of embedded
// files, for the routes of an HttpServer.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/embedded.h"
#include "httpd/server.h"

namespace httpd {

// The answer to a request.
using Handler = std::function<HttpResponse(const Request&)>;
// The answer to a request, computed where the handler chooses (off the
// connection's thread, say).
using AsyncHandler = std::function<asio::awaitable<HttpResponse>(const Request&)>;
// Serves a request on the connection itself (a WebSocket upgrade takes it
// over), passing a plain answer to `finish` before it is written; false
// when the connection must not be reused.
using StreamHandler = std::function<asio::awaitable<bool>(Stream&, Request&, const Finish&)>;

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
  // The handler of every request the pattern matches, upgrades included,
  // which writes its own answers.
  void HandleStream(std::string pattern, StreamHandler handler);

  // The stream handler of the request's route, if it has one and the
  // request's path is clean.
  const StreamHandler* Streamed(const Request& request) const;
  // The answer of the request's route by its plain handler.
  HttpResponse Respond(const Request& request) const;
  // The answer of the request's route, by its asynchronous handler when it
  // has one.
  asio::awaitable<HttpResponse> Serve(const Request& request) const;

 private:
  struct Route {
    Handler handler;
    AsyncHandler async;
    StreamHandler stream;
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
HttpResponse ServeFile(const Request& request, std::span<const base::EmbeddedFile> tree,
                       std::string_view root);

// A plain answer with the status and text.
HttpResponse TextResponse(const Request& request, http::status status, std::string_view text);

}  // namespace httpd
