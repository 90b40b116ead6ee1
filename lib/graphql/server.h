// The GraphQL side of the transports: persisted queries, the query cache of
// parsed and validated documents, operation choice, variable coercion, and
// the executable schema's response handler as a stream of responses.
#pragma once

#include <memory>

#include "graphql/cost.h"
#include "graphql/internal/lru.h"
#include "graphql/operation.h"
#include "graphql/persisted.h"
#include "graphql/processor.h"
#include "graphql/shared_payloads.h"

namespace gqlserver {

struct ServerOptions {
  size_t query_cache_size = 1000;  // 0: no cache
  // Bounds the cache by memory as well, each entry counted as what its
  // document holds (Document::Bytes) and its key.
  size_t query_cache_bytes = 64u << 20;
  bool persisted_queries = true;
  size_t persisted_query_cache_size = 100;
  size_t persisted_query_cache_bytes = 16u << 20;
  bool introspection = true;
  RecoverFunc recover;
  FieldMiddleware field_middleware;
  RootFieldMiddleware root_field_middleware;
  WorkerPool* pool = nullptr;
  ParseOptions parse;
  // Subscriptions of one operation to one event share its written response.
  bool share_events = true;
  SharedPayloadLimits shared_payloads;
  // An operation whose document costs more than this (see cost.h) is
  // refused before it runs. Far above what honest clients ask: the
  // development page's session query costs some 700, the full
  // introspection query some 50,000.
  CostLimits cost{.max = 1'000'000, .list_factor = 10};
};

class Server : public Processor {
 public:
  explicit Server(ExecutableSchema& executable, ServerOptions options = {});

  Started Start(RawParams params, const StartOptions& options) override;

 private:
  std::expected<std::shared_ptr<const Document>, ErrorList> Parse(const std::string& query);

  ExecutableSchema& executable_;
  ServerOptions options_;
  std::unique_ptr<LruCache<std::shared_ptr<const Document>>> cache_;
  std::unique_ptr<PersistedQueries> persisted_;
  std::unique_ptr<SharedPayloads> shared_;
};

}  // namespace gqlserver
