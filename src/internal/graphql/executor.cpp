#include "internal/graphql/executor.h"

#include <atomic>

#include "internal/graphql/marshal.h"
#include "internal/graphql/root_fields.h"
#include "internal/graphql/schema.h"

namespace quorvel::graphql {

ExecutableSchema::ExecutableSchema(SchemaConfig config) : config_(std::move(config)) {}

std::shared_ptr<ExecutableSchema> NewExecutableSchema(SchemaConfig config) {
  return std::make_shared<ExecutableSchema>(std::move(config));
}

SchemaHandle ExecutableSchema::Schema() const {
  return config_.Schema ? config_.Schema : ParsedSchema();
}

const DirectiveRoot& DirectivesOf(const ExecutableSchema* schema) { return schema->directives(); }
ResolverRoot& ResolversOf(const ExecutableSchema* schema) { return schema->resolvers(); }

namespace {

constexpr std::string_view kQueryImplementors[] = {"Query"};
constexpr std::string_view kMutationImplementors[] = {"Mutation"};
constexpr std::string_view kSubscriptionImplementors[] = {"Subscription"};

[[noreturn]] void UnknownField(std::string_view name) {
  std::string q = base::Quote(name);
  Fatal("unknown field " + q);
}

// A root's own field context: it names the type and adds nothing to paths.
FieldContext RootContext(std::string_view type) {
  FieldContext fc;
  fc.object = type;
  fc.result_type = type;
  return fc;
}

void RunRootField(ExecutionContext& ec, const Context& ctx,
                  const std::function<void(const Context&)>& step) {
  if (ec.op->root_field_middleware) {
    ec.op->root_field_middleware(ctx, step);
  } else {
    step(ctx);
  }
}

void WriteFieldSet(Out& out, const std::vector<CollectedField>& fields, std::vector<Out>& slots) {
  size_t size = 2;
  for (const Out& s : slots) size += s.buf.size() + 8;
  out.buf.reserve(size);
  out.buf += '{';
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.buf += ',';
    AppendQuoted(out.buf, fields[i].alias());
    out.buf += ':';
    out.Append(std::move(slots[i]));
  }
  out.buf += '}';
}

// Meta fields are answered first on the calling task; the resolver fields
// then run at the same time, the first of them on the calling task.
Out Query(ExecutionContext& ec, const Context& parent, const Selections& sels) {
  const std::vector<CollectedField> fields = ec.Collect(sels, kQueryImplementors);
  FieldContext root = RootContext("Query");
  root.parent = parent.node();
  Context ctx = parent.With(&root);
  std::vector<Out> slots(fields.size());
  if (slots.size() == 1) slots[0].buf.reserve(ec.schema->size_hint());
  std::vector<std::pair<size_t, const RootField*>> delayed;
  for (size_t i = 0; i < fields.size(); ++i) {
    const CollectedField& f = fields[i];
    if (f.name() == "__typename") {
      slots[i].buf = "\"Query\"";
    } else if (f.name() == "__schema" || f.name() == "__type") {
      RunRootField(ec, ctx, [&](const Context& c) {
        if (ec.op->disable_introspection || !ec.op->introspection) {
          PathNode node;
          node.parent = c.node();
          node.key = f.alias();
          node.position = static_cast<uint32_t>(i);
          ec.Errorf(c.With(&node), "introspection disabled");
          slots[i].buf = "null";
          return;
        }
        ec.op->introspection(c, f, slots[i]);
      });
    } else if (const RootField* rf = FindRootField("Query", f.name())) {
      delayed.emplace_back(i, rf);
    } else {
      UnknownField(f.name());
    }
  }
  std::atomic<uint32_t> invalid{0};
  auto run = [&](size_t k) {
    auto [i, rf] = delayed[k];
    RunRootField(ec, ctx, [&](const Context& c) {
      bool nonnull = false;
      const size_t start = slots[i].buf.size();
      if (!Guard(ec, c, [&] {
            nonnull = ResolveRootField(ec, c, slots[i], *rf, fields[i], static_cast<uint32_t>(i));
          })) {
        slots[i].NullFrom(start);
      }
      if (!nonnull && rf->type.non_null) invalid.fetch_add(1);
    });
  };
  if (delayed.size() == 1) {
    run(0);
  } else if (!delayed.empty()) {
    ec.Parallel(delayed.size(), run);
  }
  Out out;
  if (invalid.load() > 0) {
    for (Out& s : slots) s.NullFrom(0);
    out.buf = "null";
    return out;
  }
  WriteFieldSet(out, fields, slots);
  return out;
}

// Fields one after another; a null in a non-null field does not stop the
// later ones, but the data is null.
Out Mutation(ExecutionContext& ec, const Context& parent, const Selections& sels) {
  const std::vector<CollectedField> fields = ec.Collect(sels, kMutationImplementors);
  FieldContext root = RootContext("Mutation");
  root.parent = parent.node();
  Context ctx = parent.With(&root);
  std::vector<Out> slots(fields.size());
  uint32_t invalid = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const CollectedField& f = fields[i];
    if (f.name() == "__typename") {
      slots[i].buf = "\"Mutation\"";
      continue;
    }
    const RootField* rf = FindRootField("Mutation", f.name());
    if (rf == nullptr) UnknownField(f.name());
    RunRootField(ec, ctx, [&](const Context& c) {
      if (!ResolveRootField(ec, c, slots[i], *rf, f, static_cast<uint32_t>(i)) &&
          rf->type.non_null) {
        ++invalid;
      }
    });
  }
  Out out;
  if (invalid > 0) {
    for (Out& s : slots) s.NullFrom(0);
    out.buf = "null";
    return out;
  }
  WriteFieldSet(out, fields, slots);
  return out;
}

struct SubscriptionState {
  std::vector<CollectedField> fields;
  std::optional<EventReader> reader;
};

void Subscription(ExecutionContext& ec, const Context& parent, const Selections& sels,
                  SubscriptionState& state) {
  state.fields = ec.Collect(sels, kSubscriptionImplementors);
  if (state.fields.size() != 1) {
    ec.Errorf(parent, "must subscribe to exactly one stream");
    return;
  }
  const CollectedField& f = state.fields[0];
  const RootField* rf = FindRootField("Subscription", f.name());
  if (rf == nullptr) UnknownField(f.name());
  FieldContext root = RootContext("Subscription");
  root.parent = parent.node();
  state.reader = ResolveSubscriptionField(ec, parent.With(&root), *rf, f);
}

// The operation's @client directives around the query root.
Out QueryMiddleware(ExecutionContext& ec, const Context& ctx,
                    const ::graphql::OperationDefinition& op,
                    const std::function<Out(const Context&)>& query) {
  Resolver next = [&](const Context& c) -> Result<std::any> { return std::any(query(c)); };
  for (const ::graphql::Directive& d : op.directives) {
    if (d.name != "client") continue;
    next = [&ec, &op, inner = std::move(next)](const Context& c) -> Result<std::any> {
      const auto& client = DirectivesOf(ec.schema).Client;
      if (!client) return base::Fail("directive client is not implemented");
      return client(c, std::any(&op), inner);
    };
  }
  Out null;
  null.buf = "null";
  Result<std::any> r = next(ctx);
  if (!r) {
    ec.Error(ctx, r.error());
    return null;
  }
  Out* out = std::any_cast<Out>(&*r);
  if (out == nullptr) {
    ec.Errorf(ctx, "unexpected type " + TypeNameOf(r->type()) +
                       " from directive, should be graphql.Marshaler");
    return null;
  }
  return std::move(*out);
}

Response Finish(const ExecutionContext& ec, Out out, ResponseErrors& errors) {
  ec.schema->note_size(out.buf.size());
  for (auto& p : out.pending) errors.Add(std::move(p.error));
  Response r;
  r.data = std::move(out.buf);
  r.errors = errors.Take();
  return r;
}

}  // namespace

ResponseHandler ExecutableSchema::Exec(const OperationContext& op, const Context& ctx,
                                       ResponseErrors& start_errors) const {
  auto ec = std::make_shared<ExecutionContext>();
  ec->op = &op;
  ec->schema = this;
  ec->errors = &start_errors;
  const ::graphql::OperationDefinition& operation = *op.operation;
  Selections sels(operation.selection_set.begin(), operation.selection_set.end());
  auto first = std::make_shared<bool>(true);
  auto root_ctx = [ec](const Context& c) { return Context(c.stop(), ec.get(), nullptr); };

  if (operation.operation == ::graphql::Operation::kQuery) {
    return [ec, first, sels, root_ctx](const Context& c) -> std::optional<Response> {
      if (!*first) return std::nullopt;
      *first = false;
      ResponseErrors errors;
      ec->errors = &errors;
      Context rc = root_ctx(c);
      Out out = QueryMiddleware(*ec, rc, *ec->op->operation,
                                [&](const Context& qc) { return Query(*ec, qc, sels); });
      return Finish(*ec, std::move(out), errors);
    };
  }
  if (operation.operation == ::graphql::Operation::kMutation) {
    return [ec, first, sels, root_ctx](const Context& c) -> std::optional<Response> {
      if (!*first) return std::nullopt;
      *first = false;
      ResponseErrors errors;
      ec->errors = &errors;
      return Finish(*ec, Mutation(*ec, root_ctx(c), sels), errors);
    };
  }
  if (operation.operation == ::graphql::Operation::kSubscription) {
    auto state = std::make_shared<SubscriptionState>();
    Subscription(*ec, root_ctx(ctx), sels, *state);
    return [ec, state, root_ctx](const Context& c) -> std::optional<Response> {
      if (!state->reader) return std::nullopt;
      ResponseErrors errors;
      ec->errors = &errors;
      std::optional<Out> event = (*state->reader)(root_ctx(c));
      if (!event) return std::nullopt;
      return Finish(*ec, std::move(*event), errors);
    };
  }
  return [first](const Context&) -> std::optional<Response> {
    if (!*first) return std::nullopt;
    *first = false;
    Response r;
    r.errors.push_back(FieldError{"unsupported GraphQL operation", std::nullopt, {}});
    return r;
  };
}

std::optional<int> ExecutableSchema::Complexity(
    std::string_view type_name, std::string_view field, int child_complexity,
    const model::Value& args) const {
  const RootField* rf = FindRootField(type_name, field);
  const ObjectType* type = FindObjectType(type_name);
  if (rf == nullptr && (type == nullptr || type->Find(field) == nullptr)) return std::nullopt;
  auto it = config_.Complexity.fields.find(std::string(type_name) + "." + std::string(field));
  if (it == config_.Complexity.fields.end() || !it->second) return std::nullopt;
  std::vector<std::any> decoded;
  if (rf != nullptr && !rf->args.empty()) {
    ExecutionContext ec;
    ec.schema = this;
    ResponseErrors errors;
    ec.errors = &errors;
    Context ctx({}, &ec, nullptr);
    std::optional<Args> a;
    try {
      if (auto r = DecodeArgs(ctx, rf->args, args)) a = std::move(*r);
    } catch (const FatalError&) {
      // Arguments that cannot be decoded have no complexity.
    }
    if (!a) return std::nullopt;
    for (auto& [name, value] : *a) decoded.push_back(std::move(value));
  }
  return it->second(child_complexity, decoded);
}

namespace {

void AppendErrorPath(std::string& out, const Path& path) {
  out += '[';
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ',';
    if (path[i].index >= 0) {
      out += std::to_string(path[i].index);
    } else {
      AppendQuoted(out, path[i].key);
    }
  }
  out += ']';
}

}  // namespace

std::string WriteResponse(const Response& response) {
  std::string out = "{";
  if (!response.errors.empty()) {
    out += "\"errors\":[";
    for (size_t i = 0; i < response.errors.size(); ++i) {
      const FieldError& e = response.errors[i];
      if (i > 0) out += ',';
      out += "{\"message\":";
      AppendQuoted(out, e.message);
      if (e.path) {
        out += ",\"path\":";
        AppendErrorPath(out, *e.path);
      }
      out += '}';
    }
    out += ']';
  }
  if (response.data) {
    if (out.size() > 1) out += ',';
    out += "\"data\":";
    out += *response.data;
  }
  if (response.has_next) {
    if (out.size() > 1) out += ',';
    out += *response.has_next ? "\"hasNext\":true" : "\"hasNext\":false";
  }
  out += '}';
  return out;
}

}  // namespace quorvel::graphql
