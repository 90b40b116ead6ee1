#include "internal/keyring/keyring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>

namespace quorvel::keyring {
namespace {

constexpr char kTenant[] = "login.example.test";

// A store in memory that can be told to fail, for the piece logic.
class MemoryStore : public SecretStore {
 public:
  std::map<std::string, std::string> items;  // by service name; one account
  std::optional<std::string> fail_set;       // service whose Set fails
  bool fail_delete_after_set_failure = false;

  base::Expected<void> Set(std::string_view service, std::string_view,
                           std::string_view value) override {
    if (fail_set && *fail_set == service) {
      failed_ = true;
      return base::Fail("keyring error: disk full");
    }
    items[std::string(service)] = std::string(value);
    return {};
  }
  base::Expected<std::string> Get(std::string_view service, std::string_view) override {
    auto it = items.find(std::string(service));
    if (it == items.end()) return base::Fail(ErrNotFound);
    return it->second;
  }
  base::Expected<void> Delete(std::string_view service, std::string_view) override {
    if (failed_ && fail_delete_after_set_failure) return base::Fail("keyring error: gone");
    if (items.erase(std::string(service)) == 0) return base::Fail(ErrNotFound);
    return {};
  }

 private:
  bool failed_ = false;
};

std::string Token(size_t size, char fill = 'a') {
  std::string t(size, fill);
  // Distinct bytes at the piece borders show a misplaced cut.
  for (size_t i = 0; i < size; i += kPieceSize)
    t[i] = static_cast<char>('A' + (i / kPieceSize) % 26);
  return t;
}

int StoredPieces(SecretStore& store) {
  int n = 0;
  for (int i = 0; i < kMaxPieces + 2; ++i) {
    if (store.Get(AccessTokenService(i), kTenant)) ++n;
  }
  return n;
}

TEST(ChunkTest, CutsAtByteCounts) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  };
  for (const Case& c : std::vector<Case>{
           {0, {}}, {1, {1}}, {2048, {2048}}, {2049, {2048, 1}}, {4096, {2048, 2048}}}) {
    std::vector<size_t> sizes;
    for (auto p : chunk(Token(c.size))) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.pieces) << c.size;
  }
}

TEST(KeyringTest, ServiceNames) {
  EXPECT_EQ(AccessTokenService(0), "Quorvel CLI Access Token 0");
  EXPECT_EQ(AccessTokenService(49), "Quorvel CLI Access Token 49");
}

// The real Secret Service (the test program runs in a throw-away keyring).
TEST(SecretServiceTest, AccessTokenRoundTripsAtPieceLimits) {
  SecretStore& store = DefaultSecretStore();
  struct Case {
    size_t size;
    int pieces;
  };
  for (Case c : {Case{1, 1}, Case{2048, 1}, Case{2049, 2}, Case{102400, 50}}) {
    std::string token = Token(c.size);
    ASSERT_TRUE(StoreAccessToken(kTenant, token)) << c.size;
    auto read = GetAccessToken(kTenant);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, token) << c.size;
    EXPECT_EQ(StoredPieces(store), c.pieces) << c.size;
  }
  // One byte over the limit is refused and leaves the stored token alone.
  auto r = StoreAccessToken(kTenant, Token(102401, 'b'));
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrTokenSize));
  EXPECT_EQ(r.error().text(), "token is invalid");
  EXPECT_EQ(GetAccessToken(kTenant).value(), Token(102400));
}

TEST(SecretServiceTest, ValuesAreBytesNotText) {
  // A NUL byte, invalid UTF-8, and a two-byte character cut by the piece border.
  std::string token = std::string(2047, 'x') + "\xc3\xa9" + std::string("\0\xff\xfe", 3) + "z";
  ASSERT_TRUE(StoreAccessToken(kTenant, token));
  EXPECT_EQ(GetAccessToken(kTenant).value(), token);
  ASSERT_TRUE(StoreRefreshToken(kTenant, std::string("r\0\x80", 3)));
  EXPECT_EQ(GetRefreshToken(kTenant).value(), std::string("r\0\x80", 3));
}

TEST(SecretServiceTest, ShorterTokenAfterLongerLeavesNoStalePieces) {
  ASSERT_TRUE(StoreAccessToken(kTenant, Token(3 * kPieceSize, 'l')));
  ASSERT_TRUE(StoreAccessToken(kTenant, Token(10, 's')));
  EXPECT_EQ(GetAccessToken(kTenant).value(), Token(10, 's'));
  EXPECT_EQ(StoredPieces(DefaultSecretStore()), 1);
  // The stale tail must not come back when a later token fills the gap.
  ASSERT_TRUE(StoreAccessToken(kTenant, Token(2 * kPieceSize, 'm')));
  EXPECT_EQ(GetAccessToken(kTenant).value(), Token(2 * kPieceSize, 'm'));
  // An empty token removes the stored one.
  ASSERT_TRUE(StoreAccessToken(kTenant, ""));
  EXPECT_TRUE(base::Is(GetAccessToken(kTenant).error(), ErrNotFound));
}

TEST(SecretServiceTest, SetReplacesAnEntryStoredByAnotherProgram) {
  // secret-tool stores without our schema name, as other programs may.
  FILE* tool = popen(
      "secret-tool store --label=other service 'Quorvel CLI Refresh Token' username "
      "login.example.test",
      "w");
  ASSERT_NE(tool, nullptr);
  std::fputs("foreign", tool);
  ASSERT_EQ(pclose(tool), 0);
  EXPECT_EQ(GetRefreshToken(kTenant).value(), "foreign");
  ASSERT_TRUE(StoreRefreshToken(kTenant, "ours"));
  EXPECT_EQ(GetRefreshToken(kTenant).value(), "ours");
  ASSERT_TRUE(DefaultSecretStore().Delete(kRefreshTokenService, kTenant));
  EXPECT_TRUE(base::Is(GetRefreshToken(kTenant).error(), ErrNotFound));
}

TEST(SecretServiceTest, NotFound) {
  auto access = GetAccessToken(kTenant);
  ASSERT_FALSE(access);
  EXPECT_TRUE(base::Is(access.error(), ErrNotFound));
  EXPECT_EQ(access.error().text(), "secret not found in keyring");
  EXPECT_TRUE(base::Is(GetRefreshToken(kTenant).error(), ErrNotFound));
  EXPECT_TRUE(base::Is(DeleteTokens(kTenant).error(), ErrNotFound));

  // Another tenant's entries are not ours.
  ASSERT_TRUE(StoreAccessToken("other.example.test", "t"));
  EXPECT_TRUE(base::Is(GetAccessToken(kTenant).error(), ErrNotFound));
}

TEST(SecretServiceTest, DeleteTokens) {
  // Only a refresh token: piece 0's not-found error, and the refresh token goes too.
  ASSERT_TRUE(StoreRefreshToken(kTenant, "r"));
  EXPECT_TRUE(base::Is(DeleteTokens(kTenant).error(), ErrNotFound));
  EXPECT_TRUE(base::Is(GetRefreshToken(kTenant).error(), ErrNotFound));

  // A token of all 50 pieces is deleted whole, and that is a success.
  ASSERT_TRUE(StoreAccessToken(kTenant, Token(102400)));
  ASSERT_TRUE(StoreRefreshToken(kTenant, "r"));
  auto r = DeleteTokens(kTenant);
  EXPECT_TRUE(r) << r.error().text();
  EXPECT_EQ(StoredPieces(DefaultSecretStore()), 0);
  EXPECT_TRUE(base::Is(GetRefreshToken(kTenant).error(), ErrNotFound));
}

TEST(PieceLogicTest, FailedStoreLeavesNoPartOfAnyToken) {
  struct Case {
    const char* name;
    int failing_piece;
    bool cleanup_fails;
  };
  for (Case c : {Case{"last piece", 2, false}, Case{"middle piece", 1, false},
                 Case{"piece 0", 0, false}, Case{"cleanup fails too", 1, true}}) {
    MemoryStore store;
    ASSERT_TRUE(StoreAccessToken(store, kTenant, Token(4 * kPieceSize, 'o')));
    store.fail_set = AccessTokenService(c.failing_piece);
    store.fail_delete_after_set_failure = c.cleanup_fails;
    auto r = StoreAccessToken(store, kTenant, Token(3 * kPieceSize, 'n'));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), "keyring error: disk full") << c.name;
    // Never the old token, the new one's pieces, or a mixture: no token.
    auto read = GetAccessToken(store, kTenant);
    ASSERT_FALSE(read) << c.name;
    EXPECT_TRUE(base::Is(read.error(), ErrNotFound)) << c.name;
    if (!c.cleanup_fails) {
      EXPECT_EQ(StoredPieces(store), 0) << c.name;
    }
  }
}

TEST(PieceLogicTest, ReadStopsAtFirstMissingPieceAndPassesOtherErrors) {
  MemoryStore store;
  store.items[AccessTokenService(0)] = "ab";
  store.items[AccessTokenService(1)] = "cd";
  store.items[AccessTokenService(3)] = "stale";
  EXPECT_EQ(GetAccessToken(store, kTenant).value(), "abcd");

  class BrokenStore : public MemoryStore {
    base::Expected<std::string> Get(std::string_view s, std::string_view a) override {
      if (s == AccessTokenService(1)) return base::Fail("keyring error: locked");
      return MemoryStore::Get(s, a);
    }
  } broken;
  broken.items = store.items;
  EXPECT_EQ(GetAccessToken(broken, kTenant).error().text(), "keyring error: locked");
}

}  // namespace
}  // namespace quorvel::keyring
