/*
 * Checks the two clients and their JSON helpers, mostly by exact error text. Tests that go over
 * HTTP first give the fake platform a scenario, then point a client at its URL and look at the
 * error, the data or the requests the fake recorded; the order matters because they share the one
 * fake that Fake() returns. The ParseJson tests need no server: they compare results with the
 * library's own parser, or feed texts just within and past the bounds.
 */
#include "gqlclient/gqlclient.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include "fakeplatform/fakeplatform.h"
#include "http/http.h"

namespace gqlclient {
namespace {

fakeplatform::FakePlatform& Fake() { return fakeplatform::Shared(); }

std::string Header(const Json& request, const char* name) {
  const Json& headers = request["headers"];
  return headers.contains(name) ? headers[name].get<std::string>() : "<none>";
}

TEST(IsAccessDenied, TheTextAnywhereInLowerCase) {
  EXPECT_TRUE(IsAccessDenied(base::Error::New("Message: user: access denied for this")));
  EXPECT_FALSE(IsAccessDenied(base::Error::New("Access Denied")));
  // An empty error stands for success and is no refusal.
  EXPECT_FALSE(IsAccessDenied(base::Error()));
}

// A value of the peer in an error text: whole when short, else its head and
// the size of its whole text.
TEST(JsonExcerpt, ShortValuesWholeLongOnesByTheirHead) {
  // The control character has to come out escaped again, so the excerpt is the same text that was
  // parsed.
  EXPECT_EQ(JsonExcerpt(Json::parse(R"({"a":[1,"\u0001"]})")), R"({"a":[1,"\u0001"]})");
  Json long_text = std::string(100000, 'x');
  // The opening quote takes one byte of the head, which leaves kExcerptBytes - 1 for the x's. The
  // size counts both quotes: 100000 + 2.
  std::string head = "\"" + std::string(http::kExcerptBytes - 1, 'x') + "… (100002 bytes)";
  EXPECT_EQ(JsonExcerpt(long_text), head);
  // Wrapped in a list, the same text has a bracket at each end as well: the head loses one more x
  // and the size becomes 100004.
  auto text = TextMemberFold(Json{{"name", Json::array({long_text})}}, "name");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "decoding name: expected a text, got [\"" +
                                     std::string(http::kExcerptBytes - 2, 'x') +
                                     "… (100004 bytes)");
}

TEST(TypedClient, ErrorForms) {
  struct Case {
    Json reply;
    // The whole error text, or just "json_decode_error", which is then searched for within it.
    std::string error;
  } cases[] = {
      {{{"http", {{"status", 500}, {"body", "it \"broke\""}, {"contentType", "text/plain"}}}},
       "Message: 500 Internal Server Error; body: \"it \\\"broke\\\"\", Locations: [], "
       "Extensions: {\"code\":\"request_error\"}, Path: []"},
      {{{"http", {{"status", 200}, {"body", "{nope"}}}}, "json_decode_error"},
      {{{"errors", Json::array({"app not found", {{"message", "second"}, {"path", {"app"}}}})}},
       "Message: app not found, Locations: [], Extensions: {}, Path: []"
       "Message: second, Locations: [], Extensions: {}, Path: [\"app\"]"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"app", c.reply}}}}));
    Client client(Fake().GraphQLURL(), http::DefaultClient());
    Json data;
    auto r = client.Exec("query { app(organizationSlug: \"o\", appSlug: \"a\") { id } }", data, {});
    ASSERT_FALSE(r);
    // Malformed JSON is checked by its code alone, as the rest of that text is the decoder's
    // wording.
    if (c.error == "json_decode_error") {
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

// The body is sent gzip-encoded, and the size in the error must be that of the unpacked text.
TEST(TypedClient, ARefusalsLongBodyIsQuotedByItsHead) {
  std::string body(100000, '\x01');
  ASSERT_TRUE(Fake().SetScenario({{"graphql",
                                   {{"appDelete",
                                     {{"http",
                                       {{"status", 500},
                                        {"body", body},
                                        {"contentType", "text/plain"},
                                        {"gzip", true}}}}}}}}));
  Client client(Fake().GraphQLURL(), http::DefaultClient());
  Json data;
  auto r = client.Exec(
      "mutation { appDelete(input: {organizationSlug: \"o\", appSlug: \"a\"}) { __typename } }",
      data, {});
  ASSERT_FALSE(r);
  std::string head;
  // Each byte is shown as a four-character escape, yet the bound counts bytes of the body:
  // kExcerptBytes escapes are expected, not a quarter of them.
  for (size_t i = 0; i < http::kExcerptBytes; ++i) head += "\\x01";
  EXPECT_EQ(r.error().text(), "Message: 500 Internal Server Error; body: \"" + head +
                                  "\"… (100000 bytes), Locations: [], Extensions: "
                                  "{\"code\":\"request_error\"}, Path: []");
}

TEST(TypedClient, FillsDataBeforeReportingFieldErrorsAndReportsTransportFailures) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"app", {{"error", "access denied"}}}}}}));
  Client client(Fake().GraphQLURL(), http::DefaultClient());
  Json data;
  auto r = client.Exec("query { app(organizationSlug: \"o\", appSlug: \"a\") { id } }", data, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Message: access denied, Locations: [{\"line\":1,\"column\":9}], Extensions: {}, "
            "Path: [\"app\"]");
  // The call failed, but the "data" member of the reply was handed over before its errors were
  // reported.
  EXPECT_TRUE(data.contains("app"));

  // Nothing is expected to listen on port 1 of the local machine, so the connection itself fails.
  // The system's wording varies, which is why only the start and the end of the text are compared.
  Client unreachable("http://127.0.0.1:1/query", http::DefaultClient());
  r = unreachable.Exec("{ me { fullName } }", data, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Message: "));
  EXPECT_TRUE(r.error().text().ends_with(
      ", Locations: [], Extensions: {\"code\":\"request_error\"}, Path: []"));
}

// The cases follow the order in which Run judges a reply. A 502 with JSON errors names both the
// status and the errors, a 503 in plain text names the status and not the content type, and only a
// reply with a good status gets as far as the complaint about text/html.
TEST(QueryClient, ErrorForms) {
  struct Case {
    Json reply;
    std::string error;
  } cases[] = {
      {{{"error", "organization name contains invalid characters"}},
       "graphql: server failure: organization name contains invalid characters"},
      {{{"errors", {"one", "two"}}}, "graphql: server failure: one\ngraphql: server failure: two"},
      {{{"http", {{"status", 502}, {"body", R"({"errors":[{"message":"down"}]})"}}}},
       "graphql: HTTP server error (502 Bad Gateway): graphql: server failure: down"},
      {{{"http", {{"status", 503}, {"body", "busy"}, {"contentType", "text/plain"}}}},
       "graphql: HTTP server error (503 Service Unavailable)"},
      {{{"http", {{"status", 200}, {"body", "<html>"}, {"contentType", "text/html"}}}},
       "invalid Content-Type \"text/html\": expected application/json"},
  };
  // The scenario is keyed by the root field, so it has to name the same organizationCreate that
  // the mutation asks for.
  for (const auto& c : cases) {
    ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"organizationCreate", c.reply}}}}));
    QueryClient client(Fake().GraphQLURL(), http::DefaultClient());
    Json data;
    auto r = client.Run(
        "mutation OrganizationCreate($name: String!) { organizationCreate(input: {name: $name}) "
        "{ __typename } }",
        {{"name", Json("n")}}, data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(QueryClient, SendsJsonOrTheMultipartFormForUploads) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"me", {{"data", {{"fullName", "Ada"}}}}}}}}));
  QueryClient client(Fake().GraphQLURL(), http::DefaultClient());
  Json data;
  // Without variables or files this goes out as plain JSON, the first of the two recorded
  // requests.
  ASSERT_TRUE(client.Run("query Me { me { fullName } }", {}, data));
  EXPECT_EQ(data["me"]["fullName"], "Ada");

  // The schema has no upload argument; the fake records the form all the same.
  Upload a{"a.zip", "application/zip", std::string("PK\x03\x04\0z", 6)};
  // Neither upload names a form field, so they take the numbers 0 and 1 in the order of the
  // variables.
  Upload b{"b.txt", "text/plain", "bee"};
  auto r = client.Run("query Me($file: Upload, $more: [Upload]) { me { fullName } }",
                      {{"file", a}, {"more", std::vector<Upload>{b}}, {"n", Json(1)}}, data);
  (void)r;
  Json requests = Fake().GraphQLRequests();
  // Both requests must have been recorded, even though the result of the second is ignored.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Header(requests[0], "content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(Header(requests[0], "accept"), "application/json");
  const Json& form = requests[1];
  EXPECT_TRUE(Header(form, "content-type").starts_with("multipart/form-data; boundary="));
  // A single file is addressed by its variable alone, a file in a list by its index as well.
  EXPECT_EQ(form["multipart"]["map"],
            fakeplatform::ParseJson(R"({"0":["variables.file"],"1":["variables.more.0"]})"));
  EXPECT_EQ(form["files"]["0"]["filename"], "a.zip");
  // The contents hold a zero byte in fifth place; a size of 6 shows that the file was not cut
  // there.
  EXPECT_EQ(form["files"]["0"]["size"], 6);
  EXPECT_EQ(form["files"]["1"]["text"], "bee");
  // A variable that is not a file still travels in the "operations" part of the form.
  EXPECT_EQ(form["variables"]["n"], 1);
  // The null that Run left in the list is where the file named by "variables.more.0" ends up.
  EXPECT_EQ(form["variables"]["more"][0]["filename"], "b.txt");
}

// Nested(2) is "[[]]": the innermost empty list counts as a level, so Nested(kMaxJsonDepth) is
// exactly at the bound.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The builder makes the values the library's own parser makes: member order,
// a repeated key (its first place, its last value), nesting, scalars.
TEST(ParseJson, BuildsWhatTheLibraryBuilds) {
  // The large number is the greatest unsigned 64-bit integer; read as a double it would lose
  // digits and print differently.
  const char* texts[] = {
      R"({"a":1,"b":[true,null,{"c":"d"}],"e":{"f":{"g":[]},"h":{}},"i":-2,"j":1.5})",
      R"({"k":1,"l":2,"k":{"m":3},"n":[4]})",
      R"([[],[[{"a":[{"b":{}}]}]],"x",18446744073709551615])",
      R"("text")",
      "7",
      "null",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto r = ParseJson(text);
    ASSERT_TRUE(r) << r.error().text();
    // The dumped text also shows the order of the members, so a repeated key that moved from its
    // first place is noticed.
    EXPECT_EQ(r->dump(), Json::parse(text).dump());
  }
  Json wide = Json::object();
  // A thousand members is the widest object allowed. The lengths of the values run from 0 to 999,
  // covering empty, short and long strings.
  for (int i = 0; i < 1000; ++i) wide["k" + std::to_string(i)] = {{"v", std::string(i, 'v')}};
  auto r = ParseJson(wide.dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, wide);
}

// A wide object's repeated keys are merged once it is whole, as the library
// merges them while it reads: the first place, the last value.
TEST(ParseJson, AWideObjectsRepeatedKeysAsTheLibraryHasThem) {
  std::string text = "{";
  for (int i = 0; i < 300; ++i) {
    if (i > 0) text += ',';
    // Every third key is one of seven seen before; values of every kind.
    std::string key = i % 3 == 2 ? "k" + std::to_string(i % 7) : "k" + std::to_string(i);
    // Odd numbers become lists and even ones plain numbers, so a repeated key can change its kind:
    // "k1" is [1] at i = 1 and 8 at i = 8.
    text += "\"" + key + "\":" + (i % 2 ? "[" + std::to_string(i) + "]" : std::to_string(i));
  }
  // "k0" was the first key of all; it must keep the first place while taking this last value, an
  // object.
  text += ",\"k0\":{\"last\":true}}";
  auto r = ParseJson(text);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->dump(), Json::parse(text).dump());
}

TEST(ParseJson, NestingAndMemoryBounds) {
  EXPECT_TRUE(ParseJson(Nested(kMaxJsonDepth)));
  // One level too many, a run of brackets that is never closed, and deep nesting inside an object.
  // The unclosed run must fail for its depth and not its syntax, which shows that reading stops at
  // the bound.
  for (std::string text :
       {Nested(kMaxJsonDepth + 1), std::string(1000000, '['), "{\"a\":" + Nested(50000) + "}"}) {
    auto r = ParseJson(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "JSON nests deeper than 512 levels");
    EXPECT_TRUE(base::Is(r.error(), ErrJsonBounds));
  }
  // Empty objects take some 25 times the memory of their text: 150,000 fit in
  // the 16 MiB that any text may take, a million do not.
  std::string many = "[";
  for (int i = 0; i < 150000; ++i) many += "{},";
  many += "{}]";
  auto r = ParseJson(many);
  ASSERT_TRUE(r) << r.error().text();
  std::string more = "[";
  // Some 3 MB of text adds only about 6 MB to the fixed 16 MiB, while the values would need around
  // 75 MB.
  for (int i = 0; i < 1000000; ++i) more += "{},";
  more += "{}]";
  r = ParseJson(more);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrJsonBounds)) << r.error().text();
  r = ParseJson("{nope");
  ASSERT_FALSE(r);
  // A syntax error must not carry ErrJsonBounds, or callers could not tell it from a refusal.
  EXPECT_FALSE(base::Is(r.error(), ErrJsonBounds));
}

// Counts the bytes handed out from the arenas and those mapped separately. glibc maps large blocks
// on their own, so uordblks alone would miss them.
size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Whatever the shape of a reply, its values take no more than the budget:
// each is refused or fits.
TEST(ParseJson, ValuesTakeNoMoreThanTheirBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own counts";
#endif
  // Repeats the item until the text has at least `bytes` bytes, then turns the last comma into the
  // closing bracket. `bytes` must be above 1, or the opening bracket itself would be overwritten.
  auto list = [](std::string_view item, size_t bytes) {
    std::string text = "[";
    while (text.size() < bytes) (text += item) += ',';
    text.back() = ']';
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"short strings", list(R"("a")", 24 << 20)},
      {"strings past the short room", list(R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", 24 << 20)},
      {"long keys",
       list(R"({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa":1,"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb":2})", 24 << 20)},
      {"members", list(R"({"a":"b","c":"d","e":"f"})", 24 << 20)},
      {"empty lists", list("[]", 24 << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken after the texts are built, so the difference holds what ParseJson left allocated and
    // not its input.
    size_t before = HeapInUse();
    auto r = ParseJson(c.text);
    // Read while `r` still holds the values; after its destruction the difference would say
    // nothing.
    size_t taken = HeapInUse() - before;
    if (r) {
      // The budget spelled out: a text of 24 MiB allows 16 + 2 * 24 = 64 MiB.
      EXPECT_LE(taken, (16 << 20) + 2 * c.text.size());
    } else {
      // A refusal is as good as a fit, provided that a bound caused it; a syntax error here would
      // mean that the test built a bad text.
      EXPECT_TRUE(base::Is(r.error(), ErrJsonBounds)) << r.error().text();
    }
  }
}

TEST(ParseJson, AnObjectWiderThanTheBoundIsRefused) {
  // The keys are all different, so the count of members is exact. The last comma becomes the
  // closing brace, which needs at least one member.
  auto object = [](size_t members) {
    std::string text = "{";
    for (size_t i = 0; i < members; ++i) text += "\"k" + std::to_string(i) + "\":0,";
    text.back() = '}';
    return text;
  };
  // Exactly 1000 members pass and 1001 do not: the bound itself is still allowed.
  EXPECT_TRUE(ParseJson(object(kMaxJsonMembers)));
  auto r = ParseJson(object(kMaxJsonMembers + 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "a JSON object has more than 1000 members");
  EXPECT_TRUE(base::Is(r.error(), ErrJsonBounds));
}

// Replies no client can follow: nested past the bound (in data and in the
// errors), endless (plain and gzip-encoded), or without data.
TEST(BothClients, HostileReplies) {
  struct Case {
    const char* name;
    Json reply;
    std::string query_error;  // QueryClient
    std::string typed_error;  // Client: a part of the text
  } cases[] = {
      {"deep data",
       {{"http", {{"body", "{\"data\":{\"me\":" + Nested(50000) + "}}"}}}},
       "graphql: decoding response: JSON nests deeper than 512 levels",
       "Message: JSON nests deeper than 512 levels, Locations: [], Extensions: "
       "{\"code\":\"json_decode_error\"}"},
      {"deep errors",
       {{"http",
         {{"body", "{\"errors\":[{\"message\":\"m\",\"extensions\":" + Nested(50000) + "}]}"}}}},
       "graphql: decoding response: JSON nests deeper than 512 levels",
       "Message: JSON nests deeper than 512 levels"},
      {"endless",
       {{"http", {{"body", "{\"data\":{\"me\":\""}, {"repeat", "x"}}}},
       "Post \"" + Fake().GraphQLURL() + "\": the reply is larger than 67108864 bytes",
       "the reply is larger than 67108864 bytes"},
      {"endless gzip",
       {{"http", {{"body", "{\"data\":{\"me\":["}, {"repeat", "0,"}, {"gzip", true}}}},
       "Post \"" + Fake().GraphQLURL() + "\": the reply is larger than 67108864 bytes",
       "the reply is larger than 67108864 bytes"},
      {"data null",
       {{"http", {{"body", R"({"data":null})"}}}},
       "graphql: decoding response: the reply has no data",
       "Message: the reply has no data, Locations: [], Extensions: "
       "{\"code\":\"json_decode_error\"}"},
      {"no data",
       {{"http", {{"body", "{}"}}}},
       "graphql: decoding response: the reply has no data",
       "Message: the reply has no data"},
  };
  // Each reply goes to both clients, since they word the same failure differently: Run puts
  // "graphql: decoding response: " before it, while Exec wraps it as a message with a code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"me", c.reply}}}}));
    QueryClient query(Fake().GraphQLURL(), http::DefaultClient());
    Json data;
    auto r = query.Run("query Me { me { fullName } }", {}, data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.query_error);

    Client typed(Fake().GraphQLURL(), http::DefaultClient());
    Json typed_data;
    r = typed.Exec("query { me { fullName } }", typed_data, {});
    ASSERT_FALSE(r);
    // Only a part is compared, because some cases leave out the start of the message or the
    // members after it.
    EXPECT_NE(r.error().text().find(c.typed_error), std::string::npos) << r.error().text();
  }
}

// A reply's errors as the error texts quote them: each message and each JSON
// member by its head and size, and of many errors the first ones and their
// number, whatever the status and however well the reply packs.
TEST(BothClients, ErrorTextsQuoteTheReplysErrorsToABound) {
  std::string long_message;
  // Two bytes for each of 50,000 characters, so the sizes in the errors are seen to count bytes
  // and not characters.
  for (int i = 0; i < 50000; ++i) long_message += "\xc3\xa9";  // é, 100,000 bytes
  Json one_long = {
      {"errors",
       {{{"message", long_message}, {"extensions", {{"detail", std::string(100000, 'x')}}}}}}};
  Json many = {{"errors", Json::array()}};
  // Two more than kMaxErrorsQuoted, so the texts must stop after e9 and give the number 12.
  for (int i = 0; i < 12; ++i) many["errors"].push_back({{"message", "e" + std::to_string(i)}});

  std::string head;
  // Half as many characters as bytes, since each takes two; the head then ends on a whole
  // character.
  for (size_t i = 0; i < http::kExcerptBytes / 2; ++i) head += "\xc3\xa9";
  head += "… (100000 bytes)";
  // The text before the first x, {"detail":" with its quote, is 11 bytes long and uses up that
  // much of the head. The closing quote and brace bring the size to 11 + 100000 + 2 = 100013.
  std::string extensions =
      "{\"detail\":\"" + std::string(http::kExcerptBytes - 11, 'x') + "… (100013 bytes)";
  std::string failures, list;
  // The texts differ in their separators: Run ends each failure with a line break, which puts "…
  // (12 errors)" on a line of its own, while the list form runs everything together.
  for (int i = 0; i < 10; ++i) {
    failures += "graphql: server failure: e" + std::to_string(i) + "\n";
    list += "Message: e" + std::to_string(i) + ", Locations: [], Extensions: {}, Path: []";
  }
  struct Case {
    const char* name;
    Json reply;
    int status;
    std::string query_error;  // QueryClient
    std::string typed_error;  // Client, for a 200
  } cases[] = {
      {"a long message, 200", one_long, 200, "graphql: server failure: " + head,
       "Message: " + head + ", Locations: [], Extensions: " + extensions + ", Path: []"},
      {"a long message, 500", one_long, 500,
       "graphql: HTTP server error (500 Internal Server Error): graphql: server failure: " + head,
       ""},
      {"twelve errors, 200", many, 200, failures + "… (12 errors)", list + "… (12 errors)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bodies are sent packed, and the expected sizes are still those of the unpacked values.
    ASSERT_TRUE(Fake().SetScenario(
        {{"graphql",
          {{"me",
            {{"http", {{"status", c.status}, {"body", c.reply.dump()}, {"gzip", true}}}}}}}}));
    QueryClient query(Fake().GraphQLURL(), http::DefaultClient());
    Json data;
    auto r = query.Run("query Me { me { fullName } }", {}, data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.query_error);
    // The 500 case has no text for Client: at a status other than 200 it quotes the body and does
    // not read the errors in it.
    if (c.typed_error.empty()) continue;
    Client typed(Fake().GraphQLURL(), http::DefaultClient());
    r = typed.Exec("query { me { fullName } }", data, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.typed_error);
  }
}

}  // namespace
}  // namespace gqlclient
