// Runs documents against the executable schema as the server does: parse
// and validate with the embedded schema, coerce the variables, execute, and
// write each response as JSON.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "graphql/server.h"
#include "internal/graphql/executor.h"
#include "internal/graphql/schema.h"
#include "internal/graphql/test_resolvers.h"

namespace quorvel::graphql::testing {

class Harness {
 public:
  std::shared_ptr<TestRoot> root = std::make_shared<TestRoot>();
  DirectiveRoot directives;
  gqlserver::ServerOptions options;
  gqlserver::StartOptions start;

  Harness() { EXPECT_TRUE(Init()); }

  std::shared_ptr<gqlserver::BoundSchema> Schema() {
    return NewExecutableSchema(SchemaConfig{nullptr, root, directives});
  }

  // Starts the operation through the server library; the responses then
  // come from Next. A request that fails to start answers with its errors.
  std::string Start(const std::string& query, const std::string& variables = "{}") {
    gqlserver::RawParams params;
    params.query = query;
    params.variables = gqlserver::RawValueFromJSON(variables).value();
    return Start(std::move(params));
  }

  std::string Start(gqlserver::RawParams params) {
    schema_ = Schema();
    server_ = std::make_unique<gqlserver::Server>(*schema_, options);
    gqlserver::Started started = server_->Start(std::move(params), start);
    stream_ = std::move(started.stream);
    if (started.failure) return gqlserver::WriteResponse(*started.failure);
    return "";
  }

  // The next response, or "none".
  std::string Next() {
    if (!stream_) return "none";
    std::optional<gqlserver::Response> r = stream_->Next(stop_.get_token());
    return r ? gqlserver::WriteResponse(*r) : "none";
  }

  std::string Run(const std::string& query, const std::string& variables = "{}") {
    std::string started = Start(query, variables);
    return started.empty() ? Next() : started;
  }

  void Stop() { stop_.request_stop(); }

 private:
  std::shared_ptr<gqlserver::BoundSchema> schema_;
  std::unique_ptr<gqlserver::Server> server_;
  std::unique_ptr<gqlserver::ResponseStream> stream_;
  std::stop_source stop_;
};

// Records of a small session: a container holding a slider, a button, a text
// field, a number field and an HTML element.
template <typename T>
std::shared_ptr<T> MakeElement(std::string id, std::string name, std::string label,
                               std::shared_ptr<model::ElementGraphParent> parent = nullptr) {
  auto e = std::make_shared<T>();
  e->ID = std::move(id);
  e->Name = std::move(name);
  e->Label = std::move(label);
  e->GraphContext = std::make_shared<model::ElementGraphContext>();
  e->GraphContext->Parent = std::move(parent);
  return e;
}

}  // namespace quorvel::graphql::testing
