// The typed executor's runtime: the request's selections after variables are
// applied, the operation's state (plans, the response's error list, the
// worker pool), the output buffers that results are written into, argument
// decoding, and recovery from fatal errors inside fields.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graphql/ast.h"
#include "graphql/collect.h"
#include "graphql/context.h"
#include "graphql/operation.h"
#include "graphql/response.h"
#include "graphql/value.h"

namespace gqlserver {

// The selections that apply to one value (fields with the same response key
// merged).
using Selections = std::vector<const Selection*>;

// ---------------------------------------------------------------------------
// Errors (FatalError and Fatal are the context's: graphql/context.h)

// The C++ name of a type, demangled.
std::string TypeNameOf(const std::type_info& type);

// ---------------------------------------------------------------------------
// Output

// A response value being written. Errors of writers that run at write time
// (floats) stay pending until the enclosing value is kept.
struct Out {
  std::string buf;
  // Of buf, the bytes counted against the response's limit
  // (ExecutionContext::Count).
  size_t counted = 0;
  struct Pending {
    size_t offset;
    ResponseError error;
  };
  std::vector<Pending> pending;

  // Replaces everything from `start` with null.
  void NullFrom(size_t start);
  void Append(Out&& other);
};

// Thrown where a response passes its operation's max_response_bytes; it is
// no std::exception, so that no field's recovery takes it: it unwinds the
// whole response, which is then "response too large".
struct ResponseTooLarge {};

// ---------------------------------------------------------------------------
// Arguments

// A value decoded from the request, or the error at its path.
template <typename T>
using Decoded = std::expected<T, ResponseError>;

// A root field's decoded arguments, in schema order.
using Args = std::vector<std::pair<std::string_view, std::any>>;

// One argument: its name, its decoder and the value it has when not given.
struct ArgDef {
  std::string_view name;
  Decoded<AnyValue> (*decode)(const Context& ctx, const RawValue& v);
  std::any (*zero)();
};

// Decodes the arguments the request gives, in the defs' order, each under a
// path element of its name. The first error ends the decoding.
// `raw` is the field's raw argument map (an object).
Decoded<Args> DecodeArgs(const Context& ctx, std::span<const ArgDef> defs, const RawValue& raw);

// ---------------------------------------------------------------------------
// The operation

class BoundSchema;
class Bindings;

struct ExecutionContext {
  ExecutionContext();
  ExecutionContext(const ExecutionContext&) = delete;

  const uint64_t id;  // unique in the process
  OperationContext* op = nullptr;
  const BoundSchema* schema = nullptr;
  const Bindings* bindings = nullptr;  // the schema's
  ResponseContext* errors = nullptr;
  // The most bytes the response may be made of (0: no limit), and what its
  // outputs have been made of so far, values that were later replaced by
  // null included: the bound is on the work as much as on the answer.
  size_t max_bytes = 0;
  std::atomic<size_t> made{0};
  std::atomic<bool> over{false};  // made passed max_bytes: every writer stops
  // Counts what `out` has grown by since it was last counted, once that is
  // kCountStep or more; past max_bytes it throws ResponseTooLarge. Called as
  // values are written (each field of an object, each entry of a list), so
  // writing stops near the limit, not after the answer is made.
  static constexpr size_t kCountStep = 16 * 1024;
  void Count(Out& out) {
    if (out.buf.size() >= out.counted + kCountStep || over.load(std::memory_order_relaxed)) {
      CountNow(out);
    }
  }
  void CountNow(Out& out);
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
  void Error(const Context& ctx, ResponseError err);
  void Errorf(const Context& ctx, std::string message);
  // Applies the operation's recover function and records its error.
  void Recover(const Context& ctx, const FatalError& fatal);
  bool HasErrorAt(const Context& ctx) const;
  // Calls fn(0) to fn(n - 1) on the operation's worker pool at the same
  // time, whatever they wait for (the query's root fields).
  void Concurrent(size_t n, const std::function<void(size_t)>& fn) const;
  // Whether Concurrent uses the pool.
  bool parallel() const;
  std::vector<CollectedField> Collect(const Selections& sels,
                                      std::span<const std::string_view> implementors) const;
  // The plan of objects of `type` under `sels`, made by `make` once per
  // operation. A plain function, so that asking costs no allocation.
  using PlanMaker = std::shared_ptr<const void> (*)(ExecutionContext& ec, const Selections& sels,
                                                    const void* type);
  const void* Plan(const Selections& sels, const void* type, PlanMaker make);
  // The field's arguments as the request gives them, variables put in.
  RawValue ArgumentsOf(const CollectedField& field) const;
  // Runs the step through the field's executable directives and the
  // operation's field middleware; records an error and gives none on failure.
  std::optional<std::any> RunFieldMiddleware(const Context& ctx, const std::any& obj,
                                             const ResolveStep& next);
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

}  // namespace gqlserver
