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

#include "graphql/document.h"
#include "graphql/validate.h"
#include "internal/graphql/executor.h"
#include "internal/graphql/schema.h"
#include "internal/graphql/test_resolvers.h"

namespace quorvel::graphql::testing {

// Each item on a thread of its own, the first on the caller.
inline void ThreadPerItem(size_t n, const std::function<void(size_t)>& fn) {
  std::vector<std::jthread> threads;
  for (size_t i = 1; i < n; ++i) threads.emplace_back([&fn, i] { fn(i); });
  fn(0);
}

class Harness {
 public:
  std::shared_ptr<TestRoot> root = std::make_shared<TestRoot>();
  DirectiveRoot directives;
  ComplexityRoot complexity;
  OperationContext op;  // operation and variables are filled per run

  Harness() {
    EXPECT_TRUE(Init());
    op.parallel = ThreadPerItem;
  }

  std::shared_ptr<ExecutableSchema> Schema() {
    return NewExecutableSchema(SchemaConfig{nullptr, root, directives, complexity});
  }

  // Starts the operation; the responses then come from Next. A start that
  // records errors answers with them alone.
  std::string Start(const std::string& query, const std::string& variables = "{}") {
    auto doc = ::graphql::Document::Parse(ParsedSchema(), query);
    if (!doc) return "invalid: " + ::graphql::ErrorListText(doc.error());
    doc_ = *doc;
    const ::graphql::OperationDefinition* operation = doc_->GetOperation("");
    auto vars = ::graphql::RawValueFromJSON(variables);
    EXPECT_TRUE(vars);
    auto coerced = ::graphql::CoerceVariableValues(*ParsedSchema(), *operation, *vars);
    if (!coerced) return "invalid: " + ::graphql::ErrorListText(coerced.error());
    op.operation = operation;
    op.variables = std::move(*coerced);
    schema_ = Schema();
    ResponseErrors start;
    handler_ = schema_->Exec(op, Context(stop_.get_token(), nullptr, nullptr), start);
    if (!start.empty()) {
      Response r;
      r.errors = start.Take();
      handler_ = nullptr;
      return WriteResponse(r);
    }
    return "";
  }

  // The next response, or "none".
  std::string Next() {
    if (!handler_) return "none";
    std::optional<Response> r = handler_(Context(stop_.get_token(), nullptr, nullptr));
    return r ? WriteResponse(*r) : "none";
  }

  std::string Run(const std::string& query, const std::string& variables = "{}") {
    std::string started = Start(query, variables);
    return started.empty() ? Next() : started;
  }

  void Stop() { stop_.request_stop(); }

 private:
  std::shared_ptr<const ::graphql::Document> doc_;
  std::shared_ptr<ExecutableSchema> schema_;
  ResponseHandler handler_;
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
