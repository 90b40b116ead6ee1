#include "graphql/persisted.h"

#include <openssl/evp.h>

namespace graphql {

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::optional<GraphQLError> PersistedQueries::Resolve(const nlohmann::ordered_json& extensions,
                                                      std::string& query) {
  if (!extensions.is_object()) return std::nullopt;
  auto ext = extensions.find("persistedQuery");
  if (ext == extensions.end() || !ext->is_object()) return std::nullopt;
  auto fail = [](std::string message, const char* code) {
    GraphQLError e;
    e.message = std::move(message);
    e.extensions = std::string("{\"code\":\"") + code + "\"}";
    return e;
  };
  auto version = ext->find("version");
  if (version == ext->end() || !version->is_number_integer() || version->get<int64_t>() != 1) {
    return fail("unsupported persisted query version", "UNSUPPORTED_PERSISTED_QUERY_VERSION");
  }
  auto hash_it = ext->find("sha256Hash");
  if (hash_it == ext->end() || !hash_it->is_string()) {
    return fail("invalid APQ hash", "PERSISTED_QUERY_NOT_FOUND");
  }
  const std::string& hash = hash_it->get_ref<const std::string&>();
  if (query.empty()) {
    auto stored = cache_.Get(hash);
    if (!stored) return fail(kPersistedQueryNotFound, "PERSISTED_QUERY_NOT_FOUND");
    query = std::move(*stored);
    return std::nullopt;
  }
  if (Sha256Hex(query) != hash) {
    return fail("provided APQ hash does not match query", "APQ_HASH_MISMATCH");
  }
  cache_.Add(hash, query);
  return std::nullopt;
}

}  // namespace graphql
