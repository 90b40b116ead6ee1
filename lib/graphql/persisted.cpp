/*
 * Turns the hash a request carries into query text, or stores the text under that hash when both
 * arrive. Resolve returns nothing when the caller can go on with `query`, otherwise the error to
 * report. Sha256Hex is the check a query must pass before it enters the cache.
 */
#include "graphql/persisted.h"

#include <openssl/evp.h>

namespace gqlserver {

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  // The high half goes first: byte 0xAF gives "af", so 32 digest bytes become 64 characters.
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::optional<ResponseError> PersistedQueries::Resolve(const RawValue& extensions,
                                                       std::string& query) {
  const RawValue* ext = extensions.Get("persistedQuery");
  if (!ext || ext->kind != RawValue::Kind::kObject) return std::nullopt;
  auto fail = [](std::string message, const char* code) {
    ResponseError e;
    e.message = std::move(message);
    e.extensions = std::string("{\"code\":\"") + code + "\"}";
    return e;
  };
  const RawValue* version = ext->Get("version");
  // The number may arrive as text or as an integer; as text only "1" matches, not "1.0".
  bool v1 = version && ((version->kind == RawValue::Kind::kNumber && version->text == "1") ||
                        (version->kind == RawValue::Kind::kInt && version->integer == 1));
  if (!v1) {
    return fail("unsupported persisted query version", "UNSUPPORTED_PERSISTED_QUERY_VERSION");
  }
  const RawValue* hash_value = ext->Get("sha256Hash");
  if (!hash_value || hash_value->kind != RawValue::Kind::kString) {
    return fail("invalid APQ hash", "PERSISTED_QUERY_NOT_FOUND");
  }
  const std::string& hash = hash_value->text;
  // Empty text means that only the hash was sent, so an empty query is never hashed or stored.
  if (query.empty()) {
    auto stored = cache_.Get(hash);
    if (!stored) return fail(kPersistedQueryNotFound, "PERSISTED_QUERY_NOT_FOUND");
    query = std::move(*stored);
    return std::nullopt;
  }
  // Compared character by character, so the right hash in upper-case digits fails here too.
  if (Sha256Hex(query) != hash) {
    return fail("provided APQ hash does not match query", "APQ_HASH_MISMATCH");
  }
  // Weighed in bytes: a 200-byte query costs 264 together with its 64-character hash.
  cache_.Add(hash, query, hash.size() + query.size());
  return std::nullopt;
}

}  // namespace gqlserver
