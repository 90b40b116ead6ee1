/*
 * Checks the JSON writer and the error list, and also the LRU cache and the persisted query
 * lookup, without a server. The objects are driven from one thread, and the expected values are
 * exact texts, sizes or messages, so a change of member order or byte counting shows up here.
 */
#include "graphql/response.h"

#include <gtest/gtest.h>

#include "graphql/internal/lru.h"
#include "graphql/persisted.h"

namespace gqlserver {
namespace {

TEST(ResponseTest, WritesMembersAndErrors) {
  Response r;
  r.data = R"({"a":null})";
  r.errors.push_back(
      ResponseError::At("boom \"x\"", {PathElement::Key("a"), PathElement::Index(2)}));
  ResponseError located;
  located.message = "bad";
  located.locations = {{1, 3}};
  located.extensions = R"({"code":"X"})";
  r.errors.push_back(located);
  EXPECT_EQ(WriteResponse(r),
            R"({"errors":[{"message":"boom \"x\"","path":["a",2]},)"
            R"({"message":"bad","locations":[{"line":1,"column":3}],"extensions":{"code":"X"}}],)"
            R"("data":{"a":null}})");
  EXPECT_EQ(WriteResponse(ErrorResponse("no")), R"({"errors":[{"message":"no"}]})");
  // Data holding null and has_next holding false are both present values, so neither may be
  // dropped.
  Response empty;
  empty.data = "null";
  empty.has_next = false;
  EXPECT_EQ(WriteResponse(empty), R"({"data":null,"hasNext":false})");
}

TEST(ResponseTest, ErrorsComeOutInFieldOrder) {
  ResponseContext rc;
  // The path is empty but set, which is why HasErrorAt({}) finds these errors below.
  auto at = [](std::string m, std::vector<int64_t> order) {
    ResponseError e = ResponseError::At(std::move(m), {});
    e.order = std::move(order);
    return e;
  };
  rc.Add(at("third", {2}));
  rc.Add(at("first", {0, 5}));
  rc.Add(at("second", {1}));
  // Has the same order as "first" but is added later, so it must stay behind it.
  rc.Add(at("first-again", {0, 5}));
  EXPECT_TRUE(rc.HasErrorAt({}));
  EXPECT_FALSE(rc.HasErrorAt({PathElement::Key("x")}));
  std::vector<std::string> got;
  for (const auto& e : rc.Take()) got.push_back(e.message);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "first-again", "second", "third"}));
  EXPECT_TRUE(rc.empty());
}

TEST(LruCacheTest, DropsLeastRecentlyUsed) {
  LruCache<int> cache(2);
  cache.Add("a", 1);
  cache.Add("b", 2);
  EXPECT_EQ(cache.Get("a"), 1);  // b is now the oldest
  cache.Add("c", 3);
  EXPECT_FALSE(cache.Get("b"));
  EXPECT_EQ(cache.Get("a"), 1);
  EXPECT_EQ(cache.Get("c"), 3);
  cache.Add("a", 4);
  EXPECT_EQ(cache.Get("a"), 4);
  EXPECT_EQ(cache.size(), 2u);
}

// Large entries must not fill memory under the entry count: the oldest go
// first until the bytes fit, and an entry larger than the cache is not kept.
TEST(LruCacheTest, BoundedByBytes) {
  // At most 100 entries and 1000 bytes: a and b take 800, c would make 1200, so a goes and 800
  // remain.
  LruCache<int> cache(100, 1000);
  cache.Add("a", 1, 400);
  cache.Add("b", 2, 400);
  cache.Add("c", 3, 400);
  EXPECT_FALSE(cache.Get("a"));
  EXPECT_EQ(cache.bytes(), 800u);
  cache.Add("b", 4, 100);  // replacing counts the new size only
  EXPECT_EQ(cache.bytes(), 500u);
  // One byte over the whole bound, so it is not kept, and b and c must survive the attempt.
  cache.Add("huge", 5, 1001);
  EXPECT_FALSE(cache.Get("huge"));
  EXPECT_EQ(cache.Get("b"), 4);
  EXPECT_EQ(cache.Get("c"), 3);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(PersistedQueriesTest, HashOnlyAfterFullQuery) {
  PersistedQueries apq(100);
  const std::string text = "{ __typename }";
  const std::string hash = Sha256Hex(text);
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto apq_ext = [&](const char* version) {
    return *RawValueFromJSON(std::string(R"({"persistedQuery":{"version":)") + version +
                             R"(,"sha256Hash":")" + hash + "\"}}");
  };
  auto ext = apq_ext("1");

  std::string query;
  auto miss = apq.Resolve(ext, query);
  ASSERT_TRUE(miss);
  EXPECT_EQ(miss->message, "PersistedQueryNotFound");

  query = text;
  // The full text arrives with its hash and is stored, so the call after the clear can fill query
  // from the hash alone.
  EXPECT_FALSE(apq.Resolve(ext, query));
  query.clear();
  EXPECT_FALSE(apq.Resolve(ext, query));
  EXPECT_EQ(query, text);

  // A query that does not match its hash is refused and not stored.
  std::string other = "{ other }";
  auto mismatch = apq.Resolve(ext, other);
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->message, "provided APQ hash does not match query");

  // The hash is stored by now, so the refusal comes from the version number.
  auto v2 = apq_ext("2");
  query.clear();
  ASSERT_TRUE(apq.Resolve(v2, query));
  // Without a persistedQuery entry there is nothing to look up, and no error is given.
  EXPECT_FALSE(apq.Resolve(RawValue::Object({}), query));
}

}  // namespace
}  // namespace gqlserver
