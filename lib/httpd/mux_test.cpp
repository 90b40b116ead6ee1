/*
 * Checks the multiplexer and the file server with requests built in memory, without a connection.
 * The first two tests go through Respond to see which route answers and how a redirect's Location
 * is encoded. The last calls ServeFile directly, so no clean-up redirect comes before it and its
 * targets must already be clean.
 */
#include "httpd/mux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <string>

namespace httpd {
namespace {

Request Get(std::string target) {
  // 11 is Beast's notation for HTTP/1.1.
  Request req(http::verb::get, target, 11);
  return req;
}

TEST(ServeMuxTest, LongestPatternWinsAndPathsAreCleaned) {
  ServeMux mux;
  auto text = [](std::string body) {
    // The body is captured by value, as the handler outlives the call that makes it.
    return [body](const Request& req) { return TextResponse(req, http::status::ok, body); };
  };
  mux.Handle("/", text("root"));
  mux.Handle("/assets/", text("assets"));
  mux.Handle("/assets/deep/", text("deep"));
  mux.Handle("/query", text("query"));
  // "/query" is an exact pattern, so "/query/" and "/queryx" fall to the root; so does "/assets",
  // which lacks the slash that "/assets/" asks for. "%61" decodes to "a" before matching.
  struct Case {
    const char* target;
    const char* body;
  } cases[] = {{"/", "root"},       {"/query", "query"},        {"/query?x=1", "query"},
               {"/query/", "root"}, {"/queryx", "root"},        {"/assets/a.js", "assets"},
               {"/assets", "root"}, {"/assets/deep/x", "deep"}, {"/%61ssets/a.js", "assets"}};
  for (const Case& c : cases) EXPECT_EQ(mux.Respond(Get(c.target)).body(), c.body) << c.target;
  HttpResponse moved = mux.Respond(Get("/assets/../query?x=1"));
  EXPECT_EQ(moved.result(), http::status::moved_permanently);
  EXPECT_EQ(moved[http::field::location], "/query?x=1");
  EXPECT_EQ(mux.Respond(Get("//assets/a.js"))[http::field::location], "/assets/a.js");
}

// A clean-up redirect names a path on this server, encoded again: nothing of
// the request can add a header or point the browser at another host.
TEST(ServeMuxTest, RedirectsStayOnThisServer) {
  ServeMux mux;
  mux.Handle("/", [](const Request& req) { return TextResponse(req, http::status::ok, ""); });
  // Each path holds "..", "." or a double slash, so that a redirect is sent at all. An encoded
  // slash decodes and merges with its neighbour, while a backslash comes back as "%5C". In the
  // last case the path's "%2525" is decoded and encoded again, but the query's "%0d" passes
  // untouched.
  struct Case {
    std::string target;
    std::string location;
  } cases[] = {
      {"/x/../%0d%0aSet-Cookie:%20sid=attacker;%20Domain=localhost;%20Path=/",
       "/%0D%0ASet-Cookie%3A%20sid=attacker;%20Domain=localhost;%20Path=/"},
      {"/x/../%0d%0a%0d%0a<b>", "/%0D%0A%0D%0A%3Cb%3E"},
      {"/%5cevil.example/.", "/%5Cevil.example"},
      {"/%2f/evil.example/.", "/evil.example"},
      {"//evil.example/.", "/evil.example"},
      {"/a/../b%2525?x=%0d\x7f\xff\"", "/b%2525?x=%0d%7F%FF%22"},
  };
  for (const Case& c : cases) {
    HttpResponse moved = mux.Respond(Get(c.target));
    EXPECT_EQ(moved.result(), http::status::moved_permanently) << c.target;
    EXPECT_EQ(moved[http::field::location], c.location) << c.target;
  }
  EXPECT_TRUE(SafeHeaderValue("Content-Type,\tX-Custom"));
  // The explicit length 3 keeps the NUL byte in the string; built from the literal alone it would
  // end at "a".
  for (std::string bad :
       {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f")}) {
    EXPECT_FALSE(SafeHeaderValue(bad)) << bad;
  }
}

TEST(ServeMuxTest, FilesRangesAndFolders) {
  // No index.html here, so a folder request gives a listing.
  static const base::EmbeddedFile tree[] = {{"spa/assets/a.js", "0123456789"},
                                            {"spa/assets/b.css", "b"},
                                            {"spa/assets/img/c.svg", "<svg/>"}};
  HttpResponse js = ServeFile(Get("/assets/a.js"), tree, "spa");
  EXPECT_EQ(js.result(), http::status::ok);
  EXPECT_EQ(js[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_EQ(js.body(), "0123456789");
  EXPECT_EQ(ServeFile(Get("/assets/b.css"), tree, "spa")[http::field::content_type],
            "text/css; charset=utf-8");

  Request ranged = Get("/assets/a.js");
  ranged.set(http::field::range, "bytes=2-4");
  HttpResponse part = ServeFile(ranged, tree, "spa");
  EXPECT_EQ(part.result(), http::status::partial_content);
  EXPECT_EQ(part.body(), "234");
  EXPECT_EQ(part[http::field::content_range], "bytes 2-4/10");
  // Replaces the earlier range. The last 3 of 10 bytes start at offset 7.
  ranged.set(http::field::range, "bytes=-3");
  EXPECT_EQ(ServeFile(ranged, tree, "spa").body(), "789");

  HttpResponse listing = ServeFile(Get("/assets/"), tree, "spa");
  EXPECT_EQ(listing.result(), http::status::ok);
  // The folder has no entry of its own in the tree: the link comes from the name of c.svg below
  // it.
  EXPECT_THAT(listing.body(), ::testing::HasSubstr("<a href=\"img/\">img/</a>"));
  HttpResponse folder = ServeFile(Get("/assets/img"), tree, "spa");
  EXPECT_EQ(folder.result(), http::status::moved_permanently);
  // Only the last element, since the location is relative to "/assets/img".
  EXPECT_EQ(folder[http::field::location], "img/");

  // Neither a file nor the start of a folder's names, so both lookups fail.
  HttpResponse missing = ServeFile(Get("/vite.svg"), tree, "spa");
  EXPECT_EQ(missing.result(), http::status::not_found);
  EXPECT_EQ(missing.body(), "404 page not found\n");
}

}  // namespace
}  // namespace httpd
