#include "internal/keyring/keyring.h"

#include "base/format.h"

namespace quorvel::keyring {

const base::Error ErrTokenSize = base::Error::New("token is invalid");

std::string AccessTokenService(int i) { return base::Format("%s %d", kAccessTokenService, i); }

std::vector<std::string_view> chunk(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (size_t at = 0; at < text.size(); at += kPieceSize)
    pieces.push_back(text.substr(at, kPieceSize));
  return pieces;
}

namespace {

// Deletes piece i; a missing piece is no failure.
base::Expected<void> deletePiece(SecretStore& store, std::string_view tenant, int i) {
  auto r = store.Delete(AccessTokenService(i), tenant);
  if (!r && !base::Is(r.error(), ErrNotFound)) return r;
  return {};
}

// Deletes pieces from `first` on, up to the first one missing.
base::Expected<void> deletePiecesFrom(SecretStore& store, std::string_view tenant, int first) {
  for (int i = first; i < kMaxPieces; ++i) {
    auto r = store.Delete(AccessTokenService(i), tenant);
    if (!r) {
      if (base::Is(r.error(), ErrNotFound)) return {};
      return r;
    }
  }
  return {};
}

}  // namespace

// A read joins pieces up to the first missing one, so piece 0 serves as the
// commit mark: it is removed first and written last, and the piece after the
// new token's last one is made absent before it. Whatever step fails (or the
// process dies), a read then sees either no token or the whole new one, never
// pieces of two tokens.
base::Expected<void> StoreAccessToken(SecretStore& store, std::string_view tenant,
                                      std::string_view token) {
  std::vector<std::string_view> pieces = chunk(token);
  if (pieces.size() > static_cast<size_t>(kMaxPieces)) return base::Fail(ErrTokenSize);
  const int n = static_cast<int>(pieces.size());
  BASE_TRY(deletePiece(store, tenant, 0));
  BASE_TRY(deletePiecesFrom(store, tenant, n > 0 ? n : 1));
  for (int i = n - 1; i >= 0; --i) {
    auto r = store.Set(AccessTokenService(i), tenant, pieces[i]);
    if (!r) {
      // Removes what was written and what is left of the old token.
      for (int j = 1; j < n; ++j) (void)deletePiece(store, tenant, j);
      return r;
    }
  }
  return {};
}

base::Expected<std::string> GetAccessToken(SecretStore& store, std::string_view tenant) {
  std::string token;
  for (int i = 0; i < kMaxPieces; ++i) {
    auto piece = store.Get(AccessTokenService(i), tenant);
    if (!piece) {
      if (i > 0 && base::Is(piece.error(), ErrNotFound)) break;
      return base::Fail(piece.error());
    }
    token += *piece;
  }
  return token;
}

base::Expected<void> StoreRefreshToken(SecretStore& store, std::string_view tenant,
                                       std::string_view token) {
  return store.Set(kRefreshTokenService, tenant, token);
}

base::Expected<std::string> GetRefreshToken(SecretStore& store, std::string_view tenant) {
  return store.Get(kRefreshTokenService, tenant);
}

base::Expected<void> deleteAccessToken(SecretStore& store, std::string_view tenant) {
  for (int i = 0; i < kMaxPieces; ++i) {
    auto r = store.Delete(AccessTokenService(i), tenant);
    if (!r) {
      if (i > 0 && base::Is(r.error(), ErrNotFound)) return {};
      return r;
    }
  }
  return {};  // a token of all kMaxPieces pieces, now deleted
}

base::Expected<void> DeleteTokens(SecretStore& store, std::string_view tenant) {
  auto access = deleteAccessToken(store, tenant);
  auto refresh = store.Delete(kRefreshTokenService, tenant);
  if (!access) return access;
  return refresh;
}

base::Expected<void> StoreAccessToken(std::string_view tenant, std::string_view token) {
  return StoreAccessToken(DefaultSecretStore(), tenant, token);
}
base::Expected<std::string> GetAccessToken(std::string_view tenant) {
  return GetAccessToken(DefaultSecretStore(), tenant);
}
base::Expected<void> StoreRefreshToken(std::string_view tenant, std::string_view token) {
  return StoreRefreshToken(DefaultSecretStore(), tenant, token);
}
base::Expected<std::string> GetRefreshToken(std::string_view tenant) {
  return GetRefreshToken(DefaultSecretStore(), tenant);
}
base::Expected<void> DeleteTokens(std::string_view tenant) {
  return DeleteTokens(DefaultSecretStore(), tenant);
}

}  // namespace quorvel::keyring
