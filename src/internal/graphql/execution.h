// The executor's own runtime: the request's selections after variables are
// applied, field contexts and response paths, the response's error list, the
// output buffers that results are written into, and recovery from fatal
// errors inside fields. Used by the executor's units only.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "graphql/ast.h"
#include "graphql/collect.h"
#include "graphql/operation.h"
#include "graphql/response.h"
#include "graphql/value.h"
#include "internal/graphql/model/models.h"
#include "internal/graphql/resolvers.h"

namespace quorvel::graphql {

// ---------------------------------------------------------------------------
// Selections

using ::graphql::CollectedField;
// The selections that apply to one value (fields with the same response key
// merged).
using Selections = std::vector<const ::graphql::Selection*>;

// ---------------------------------------------------------------------------
// Paths and field contexts

class Bindings;

using ::graphql::Path;
using ::graphql::PathElement;

// One element of the current path; nodes without key or index add nothing.
struct PathNode {
  const PathNode* parent = nullptr;
  std::string_view key;
  int64_t index = -1;
  // Position among the siblings, so that errors are listed in field order
  // whichever task records them first.
  uint32_t position = 0;
  bool is_field = false;  // a FieldContext
};

Path PathOf(const PathNode* node);

struct FieldContext : PathNode {
  std::string_view object;                // the parent type's name
  const CollectedField* field = nullptr;  // none for a root's own context
  std::vector<std::pair<std::string_view, std::any>> args;
  bool is_method = false;
  bool is_resolver = false;
  std::string_view result_type;  // named type of the field, for Child
  const Bindings* bindings = nullptr;
  std::any result;

  FieldContext() { is_field = true; }
  // The field context of a sub-field, by its name.
  Result<std::shared_ptr<FieldContext>> Child(const Context& ctx,
                                              const CollectedField& child) const;
};

// ---------------------------------------------------------------------------
// Errors

using FieldError = ::graphql::ResponseError;
using ResponseErrors = ::graphql::ResponseContext;

// The value of a fatal error inside a field, with the stack where it arose.
struct FatalError : std::runtime_error {
  explicit FatalError(std::string value);
  std::string value;
  std::vector<void*> stack;
};

[[noreturn]] void Fatal(std::string value);

// ---------------------------------------------------------------------------
// Output

// A response value being written. Errors of writers that run at write time
// (floats) stay pending until the enclosing value is kept.
struct Out {
  std::string buf;
  struct Pending {
    size_t offset;
    FieldError error;
  };
  std::vector<Pending> pending;

  // Replaces everything from `start` with null.
  void NullFrom(size_t start);
  void Append(Out&& other);
};

// ---------------------------------------------------------------------------
// The operation

// Our view of the operation the server library started.
struct OperationContext {
  // The library's record of the operation, when the library started it.
  ::graphql::OperationContext* library = nullptr;
  const ::graphql::OperationDefinition* operation = nullptr;
  ::graphql::Variables variables;
  bool introspection = true;
};

// Prints the value, an empty line and the stack to standard error and gives
// "internal system error".
base::Error DefaultRecover(const Context& ctx, const FatalError& fatal);

class ExecutableSchema;
const DirectiveRoot& DirectivesOf(const ExecutableSchema* schema);
ResolverRoot& ResolversOf(const ExecutableSchema* schema);

struct ExecutionContext {
  ExecutionContext();
  ExecutionContext(const ExecutionContext&) = delete;

  const uint64_t id;  // unique in the process
  const OperationContext* op = nullptr;
  const ExecutableSchema* schema = nullptr;
  const Bindings* bindings = nullptr;  // the schema's
  ResponseErrors* errors = nullptr;
  // What objects of one type under one selection collect, by the address of
  // the selections: every Selections an object is written with lives as long
  // as the operation's call (in a plan, or in the root's own fields).
  struct PlanKey {
    const Selections* sels;
    const void* type;
    bool operator==(const PlanKey&) const = default;
  };
  struct PlanKeyHash {
    size_t operator()(const PlanKey& k) const {
      // Pointers to distinct objects: their low bits are alignment.
      const auto a = reinterpret_cast<uintptr_t>(k.sels), b = reinterpret_cast<uintptr_t>(k.type);
      return static_cast<size_t>(((a >> 3) * 0x9E3779B97F4A7C15ull) ^ ((b >> 3) * 31));
    }
  };
  std::shared_mutex plans_mu;
  std::unordered_map<PlanKey, std::shared_ptr<const void>, PlanKeyHash> plans;

  void Error(const Context& ctx, base::Error err);
  void Error(const Context& ctx, FieldError err);
  void Errorf(const Context& ctx, std::string message);
  // Applies the operation's recover function and records its error.
  void Recover(const Context& ctx, const FatalError& fatal);
  bool HasErrorAt(const Context& ctx) const;
  // Calls fn(0) to fn(n - 1) on the operation's worker pool. Parallel is for
  // work that only computes (the entries of a list): the pool joins in only
  // when it pays. Concurrent runs the calls at the same time, whatever they
  // wait for (the query's root fields).
  void Parallel(size_t n, const std::function<void(size_t)>& fn, size_t max_helpers) const;
  void Concurrent(size_t n, const std::function<void(size_t)>& fn) const;
  // Whether Parallel and Concurrent use the pool.
  bool parallel() const;
  std::vector<CollectedField> Collect(const Selections& sels,
                                      std::span<const std::string_view> implementors) const;
  // The plan of objects of `type` under `sels`, made by `make` once per
  // operation. A plain function, so that asking costs no allocation.
  using PlanMaker = std::shared_ptr<const void> (*)(ExecutionContext& ec, const Selections& sels,
                                                    const void* type);
  const void* Plan(const Selections& sels, const void* type, PlanMaker make);
  // The field's arguments as the request gives them, variables put in.
  model::Value ArgumentsOf(const CollectedField& field) const;
  // Runs the step through the field's @client directives and the operation's
  // field middleware; records an error and gives none on failure.
  std::optional<std::any> FieldMiddleware(const Context& ctx, const std::any& obj,
                                          const Resolver& next);
};

// Catches a fatal error (or any exception) of `fn` and records it at ctx.
template <typename Fn>
bool Guard(ExecutionContext& ec, const Context& ctx, Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const FatalError& f) {
    ec.Recover(ctx, f);
  } catch (const std::exception& e) {
    ec.Recover(ctx, FatalError(e.what()));
  }
  return false;
}

// The library's context at the same place, for the library's hooks
// (recover function, middleware, introspection).
struct LibraryContext {
  explicit LibraryContext(const Context& ctx);
  LibraryContext(const LibraryContext&) = delete;
  ::graphql::Context value;
  std::vector<::graphql::PathNode> nodes;
};

// The error an error value becomes at the current path.
FieldError ErrorAt(const Context& ctx, std::string message);
FieldError ErrorAt(const Context& ctx, const base::Error& err);

}  // namespace quorvel::graphql
