#include <boost/beast/http.hpp>

#include "assets/assets.h"
#include "internal/server/server.h"
#include "slog/slog.h"

namespace quorvel::server {

namespace http = boost::beast::http;
using httpd::HttpResponse;
using httpd::Request;

namespace {

constexpr char kSpaRoot[] = "spa";

// The page's index, written for every path that no other route takes, so
// that the page's own routes load it.
std::string_view spaIndex() {
  static const std::string_view index = [] {
    auto data = assets::Spa().ReadFile("spa/index.html");
    if (!data) slog::Error("the embedded web page has no index", {{"error", data.error()}});
    return data ? *data : std::string_view();
  }();
  return index;
}

HttpResponse IndexHandler(const Request& req) {
  HttpResponse res(http::status::ok, req.version());
  res.set(http::field::content_type, "text/html");
  res.keep_alive(req.keep_alive());
  res.body() = std::string(spaIndex());
  res.prepare_payload();
  return res;
}

}  // namespace

void SPAMRegister(httpd::ServeMux& mux) {
  httpd::Handler files = [](const Request& req) {
    return httpd::ServeFile(req, assets::Spa().Files(), kSpaRoot);
  };
  mux.Handle("/assets/", files);
  mux.Handle("/vite.svg", files);
  mux.Handle("/", IndexHandler);
}

}  // namespace quorvel::server
