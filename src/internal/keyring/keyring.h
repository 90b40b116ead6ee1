// The logged-in user's tokens in the system keyring: the access token in
// numbered pieces of at most 2048 bytes, the refresh token whole. The account
// of every entry is the tenant, the identity provider's domain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/keyring/secret_store.h"

namespace quorvel::keyring {

inline constexpr char kAccessTokenService[] = "Quorvel CLI Access Token";
inline constexpr char kRefreshTokenService[] = "Quorvel CLI Refresh Token";
inline constexpr size_t kPieceSize = 2048;
inline constexpr int kMaxPieces = 50;

// An access token that would need more than kMaxPieces pieces.
extern const base::Error ErrTokenSize;

// The service name of access-token piece i.
std::string AccessTokenService(int i);

// Stores the token so that a later read yields exactly it: pieces of an
// earlier, longer token are removed, and a store that fails leaves no token
// rather than part of one. An empty token removes the stored one.
base::Expected<void> StoreAccessToken(std::string_view tenant, std::string_view token);
base::Expected<std::string> GetAccessToken(std::string_view tenant);
base::Expected<void> StoreRefreshToken(std::string_view tenant, std::string_view token);
base::Expected<std::string> GetRefreshToken(std::string_view tenant);
// Deletes the access token and the refresh token; the second is deleted even
// when the first fails, whose error then wins.
base::Expected<void> DeleteTokens(std::string_view tenant);

// The same on a given store.
base::Expected<void> StoreAccessToken(SecretStore& store, std::string_view tenant,
                                      std::string_view token);
base::Expected<std::string> GetAccessToken(SecretStore& store, std::string_view tenant);
base::Expected<void> StoreRefreshToken(SecretStore& store, std::string_view tenant,
                                       std::string_view token);
base::Expected<std::string> GetRefreshToken(SecretStore& store, std::string_view tenant);
base::Expected<void> DeleteTokens(SecretStore& store, std::string_view tenant);
base::Expected<void> deleteAccessToken(SecretStore& store, std::string_view tenant);

// Splits text into pieces of at most kPieceSize bytes, cut at byte positions.
std::vector<std::string_view> chunk(std::string_view text);

}  // namespace quorvel::keyring
