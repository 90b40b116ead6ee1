/*
 * Routes requests to handlers by path and answers file requests out of a tree held in memory. A
 * target is cut at its query and percent-decoded, then compared with its clean form: a path that
 * differs is redirected, and only a clean one is matched against the patterns. Respond and Serve
 * share this step, so a handler they call sees a non-empty path that starts with "/", which
 * ServeFile relies on. ServeFile decodes the target again itself, tries an exact file first and
 * then takes the path for a folder.
 */
#include "httpd/mux.h"

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cctype>
#include <charconv>
#include <set>

#include "base/strings.h"
#include "fsutil/path.h"

namespace httpd {

namespace {

// `s` with every byte that `keep` refuses percent-encoded.
template <typename Keep>
std::string PercentEncode(std::string_view s, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The byte is read as unsigned so that both halves index kHex: 0xFF gives 15 and 15, "%FF",
  // where a negative char would shift to a negative index.
  for (unsigned char c : s) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A decoded path as it may stand in a Location header: every byte but the
// unreserved ones, "/" and the sub-delimiters percent-encoded again, so that
// no control byte reaches the header, "\\" cannot pass for "/" and ":" cannot
// start a scheme. Leading slashes are kept to one: "//" would name a host.
std::string EscapePath(std::string_view path) {
  std::string out;
  // A path without a leading slash gets none, so ServeFile can pass a bare folder name and get a
  // relative location back.
  if (path.starts_with('/')) out = "/";
  while (path.starts_with('/')) path.remove_prefix(1);
  // "%" is not among the kept bytes, as the path is decoded: "b%25" must leave as "b%2525" to
  // decode to the same name again.
  return out + PercentEncode(path, [](unsigned char c) {
           return std::isalnum(c) ||
                  std::string_view("-._~!$&'()*+,;=@/").find(c) != std::string_view::npos;
         });
}

// A query string (still encoded) as it may stand in a Location header:
// spaces, control bytes, bytes past ASCII and the characters that no URL
// holds unencoded percent-encoded.
std::string EscapeQuery(std::string_view query) {
  // "%" is kept here, unlike in EscapePath: the query was never decoded, and encoding its "%0d"
  // again would change its meaning.
  return PercentEncode(query, [](unsigned char c) {
    return c > 0x20 && c < 0x7F &&
           std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos;
  });
}

// The clean form of a request path, keeping a final "/".
std::string CleanRequestPath(std::string_view path) {
  // A target such as "*" becomes "/" and so differs from its clean form, which makes Find redirect
  // it.
  if (path.empty() || path.front() != '/') return "/";
  std::string clean = fsutil::CleanPath(path);
  // The final slash tells a folder from a file; were it lost, "/assets/" would differ from its
  // clean form and be redirected to "/assets", which the pattern "/assets/" does not match.
  if (path.back() == '/' && clean != "/") clean += '/';
  return clean;
}

// A single range "bytes=a-b", "bytes=a-" or "bytes=-n" within size; false
// for anything else (the whole file is served then).
bool ParseRange(std::string_view header, size_t size, size_t& first, size_t& last) {
  // An empty file has no last byte: size - 1 below would wrap around.
  if (!header.starts_with("bytes=") || size == 0) return false;
  header.remove_prefix(6);
  if (header.find(',') != std::string_view::npos) return false;
  size_t dash = header.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view a = header.substr(0, dash), b = header.substr(dash + 1);
  // The whole string must be digits: an empty one, a sign, trailing characters or a number too
  // large for size_t all fail.
  auto num = [](std::string_view s, size_t& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
  };
  size_t x = 0, y = 0;
  if (a.empty()) {
    if (!num(b, y) || y == 0) return false;
    // The last y bytes: "bytes=-3" of 10 gives 7 to 9. A count of the size or more gives the whole
    // file, without the subtraction wrapping.
    first = y >= size ? 0 : size - y;
    last = size - 1;
    return true;
  }
  if (!num(a, x) || x >= size) return false;
  // May be set although the call still fails below, so the outputs count only when true is
  // returned.
  first = x;
  if (b.empty()) {
    last = size - 1;
  } else {
    if (!num(b, y) || y < x) return false;
    // An end past the file is cut: "bytes=8-99" of 10 gives 8 to 9. On success first <= last <
    // size holds, which the caller's substr needs.
    last = std::min(y, size - 1);
  }
  return true;
}

// The bytes of the file of the tree named `name`.
std::optional<std::string_view> FindFile(std::span<const base::EmbeddedFile> tree,
                                         std::string_view name) {
  // The view points into the tree, not at a copy. An empty file gives an empty view, which is not
  // the same as nullopt.
  for (const base::EmbeddedFile& f : tree) {
    if (f.name == name) return f.data;
  }
  return std::nullopt;
}

}  // namespace

std::string RequestPath(std::string_view target) {
  // The query is cut before decoding, so that an encoded "%3F" stays part of the path instead of
  // starting a query.
  return base::PercentDecode(target.substr(0, target.find('?')));
}

bool SafeHeaderValue(std::string_view value) {
  // Taken as unsigned, bytes past ASCII pass; as negative chars they would count as below 0x20.
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

HttpResponse TextResponse(const Request& req, http::status status, std::string_view text) {
  HttpResponse res(status, req.version());
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  res.body() = std::string(text);
  // Sets the length header from the body, so it has to come after the body is assigned.
  res.prepare_payload();
  return res;
}

void ServeMux::Handle(std::string pattern, Handler handler) {
  // The route is created on first use, so one pattern can hold a plain, an asynchronous and a
  // stream handler; a second one of the same kind replaces the first. The pattern must not be
  // empty, as Match reads its last character.
  routes_[std::move(pattern)].handler = std::move(handler);
}

void ServeMux::HandleAsync(std::string pattern, AsyncHandler handler) {
  routes_[std::move(pattern)].async = std::move(handler);
}

void ServeMux::HandleStream(std::string pattern, StreamHandler handler) {
  routes_[std::move(pattern)].stream = std::move(handler);
}

const ServeMux::Route* ServeMux::Match(std::string_view path) const {
  const Route* best = nullptr;
  size_t best_len = 0;
  for (const auto& [pattern, route] : routes_) {
    bool match = pattern.back() == '/' ? path.starts_with(pattern) : path == pattern;
    // "/assets/deep/x" matches "/", "/assets/" and "/assets/deep/"; the last, 13 long, wins
    // whatever the map's order. Two different patterns of one length cannot both match a path.
    if (match && pattern.size() >= best_len) {
      best = &route;
      best_len = pattern.size();
    }
  }
  return best;
}

const StreamHandler* ServeMux::Streamed(const Request& req) const {
  std::string path = RequestPath(req.target());
  // No stream handler for an unclean path, which leaves the redirect to Find.
  if (CleanRequestPath(path) != path) return nullptr;
  const Route* route = Match(path);
  return route && route->stream ? &route->stream : nullptr;
}

std::optional<HttpResponse> ServeMux::Find(const Request& req, const Route*& route) const {
  std::string path = RequestPath(req.target());
  std::string clean = CleanRequestPath(path);
  // Decoded paths are compared, so "/%61ssets/a.js" is clean and is routed without a redirect. On
  // a redirect `route` is left as it was.
  if (clean != path) {
    HttpResponse res(http::status::moved_permanently, req.version());
    std::string_view target = req.target();
    size_t q = target.find('?');
    std::string location = EscapePath(clean);
    // The query is taken from the target as sent, its "?" included.
    if (q != std::string_view::npos) location += EscapeQuery(target.substr(q));
    res.set(http::field::location, location);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
  }
  route = Match(path);
  return std::nullopt;
}

HttpResponse ServeMux::Respond(const Request& req) const {
  const Route* route = nullptr;
  if (std::optional<HttpResponse> redirect = Find(req, route)) return std::move(*redirect);
  // A route with only an asynchronous or stream handler counts as not found here.
  if (route == nullptr || !route->handler) {
    return TextResponse(req, http::status::not_found, "404 page not found\n");
  }
  return route->handler(req);
}

asio::awaitable<HttpResponse> ServeMux::Serve(const Request& req) const {
  const Route* route = nullptr;
  if (std::optional<HttpResponse> redirect = Find(req, route)) co_return std::move(*redirect);
  // The coroutine keeps references to the request and the multiplexer, so both must outlive it.
  if (route != nullptr && route->async) co_return co_await route->async(req);
  co_return Respond(req);
}

std::string_view ContentTypeByExtension(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
  };
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext = base::Lower(name.substr(dot));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return {};
}

HttpResponse ServeFile(const Request& req, std::span<const base::EmbeddedFile> tree,
                       std::string_view root) {
  std::string path = RequestPath(req.target());
  std::string name = std::string(root) + path;  // path starts with "/"
  bool folder_request = path.back() == '/';
  if (!folder_request) {
    if (auto data = FindFile(tree, name)) {
      HttpResponse res(http::status::ok, req.version());
      std::string_view type = ContentTypeByExtension(name);
      res.set(http::field::content_type, type.empty() ? "application/octet-stream" : type);
      res.set(http::field::accept_ranges, "bytes");
      size_t first = 0, last = 0;
      std::string_view body = *data;
      // Without a Range header the value is empty, ParseRange refuses it and the whole file goes
      // out with status 200.
      if (ParseRange(req[http::field::range], data->size(), first, last)) {
        res.result(http::status::partial_content);
        res.set(http::field::content_range, "bytes " + std::to_string(first) + "-" +
                                                std::to_string(last) + "/" +
                                                std::to_string(data->size()));
        // Both ends are inclusive: 2 to 4 is three bytes.
        body = data->substr(first, last - first + 1);
      }
      res.keep_alive(req.keep_alive());
      res.body() = std::string(body);
      res.prepare_payload();
      return res;
    }
  }
  // A folder: the names directly below it.
  std::string prefix = folder_request ? name : name + "/";
  std::set<std::string> entries;
  for (const base::EmbeddedFile& f : tree) {
    // The tree lists files only, so a folder exists just when some name starts with it. The prefix
    // ends in "/", which keeps "im" from matching "img/c.svg".
    if (!f.name.starts_with(prefix)) continue;
    std::string_view rest = f.name.substr(prefix.size());
    size_t slash = rest.find('/');
    // A deeper name is cut after its first slash: "img/c.svg" becomes "img/", and the set keeps
    // one entry for a sub-folder of many files.
    entries.insert(std::string(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1)));
  }
  if (entries.empty()) return TextResponse(req, http::status::not_found, "404 page not found\n");
  if (!folder_request) {
    HttpResponse res(http::status::moved_permanently, req.version());
    // Relative to the request: "/assets/img" with "img/" leads to "/assets/img/". Without the
    // final slash a browser would resolve the listing's link "c.svg" to "/assets/c.svg".
    res.set(http::field::location, EscapePath(fsutil::BaseName(path)) + "/");
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
  }
  // Reached only with a final slash, so relative links in the index page resolve below its folder
  // too.
  if (auto index = FindFile(tree, prefix + "index.html")) {
    HttpResponse res(http::status::ok, req.version());
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.keep_alive(req.keep_alive());
    res.body() = std::string(*index);
    res.prepare_payload();
    return res;
  }
  std::string listing =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const std::string& e : entries) {
    listing += "<a href=\"" + base::HtmlEscape(e) + "\">" + base::HtmlEscape(e) + "</a>\n";
  }
  listing += "</pre>\n";
  HttpResponse res(http::status::ok, req.version());
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(listing);
  res.prepare_payload();
  return res;
}

}  // namespace httpd
