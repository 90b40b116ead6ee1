// Automatic persisted queries (version 1): a client may send only the SHA-256
// hash of a query it sent before under the extension "persistedQuery".
#pragma once

#include <optional>
#include <string>

#include "graphql/internal/lru.h"
#include "graphql/response.h"
#include "graphql/value.h"

namespace gqlserver {

inline constexpr char kPersistedQueryNotFound[] = "PersistedQueryNotFound";

class PersistedQueries {
 public:
  explicit PersistedQueries(size_t capacity = 100, size_t max_bytes = 16u << 20)
      : cache_(capacity, max_bytes) {}

  // Fills in or records the query text of a request by its extensions. A
  // request without the extension is left alone. With only a hash, the
  // stored query is put into `query`, or "PersistedQueryNotFound" is the
  // error; with a query, its SHA-256 must equal the hash before it is stored.
  std::optional<ResponseError> Resolve(const RawValue& extensions, std::string& query);

 private:
  LruCache<std::string> cache_;
};

// The lower-case hexadecimal SHA-256 of `text`.
std::string Sha256Hex(std::string_view text);

}  // namespace gqlserver
