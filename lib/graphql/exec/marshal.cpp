// Objects: the one way every field of an object type is resolved and
// written, interface and union dispatch, and the field plans.
#include "graphql/exec/marshal.h"

#include "base/format.h"
#include "graphql/exec/bindings.h"

namespace gqlserver {

// Looks up by schema name, not by alias. The result points into the type's own field list; null
// means the type has no such field, which Child reports as an error and MakePlan treats as fatal.
const FieldDef* ObjectType::Find(std::string_view field) const {
  for (const FieldDef& f : fields) {
    if (f.name == field) return &f;
  }
  return nullptr;
}

// Adds the message only when no error is recorded at this path yet, so a field that failed with
// its own error is not reported a second time for being null.
void NullError(ExecutionContext& ec, const Context& ctx, std::string_view message) {
  if (!ec.HasErrorAt(ctx)) ec.Errorf(ctx, std::string(message));
}

// `record` must be the type `value` really points to: the value goes on untyped, and the chosen
// member's accessors read it as their own record. A type that belongs to no member is fatal.
bool WriteAbstract(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                   const AbstractType& type, const std::type_info& record, const void* value) {
  // Type information is one object per type in the program, so comparing
  // addresses finds the member without comparing names; the names decide
  // only where a type's information was duplicated.
  for (const ObjectType* member : type.members) {
    if (member->record == &record) return WriteObject(ec, ctx, out, sels, *member, value);
  }
  for (const ObjectType* member : type.members) {
    if (*member->record == record) return WriteObject(ec, ctx, out, sels, *member, value);
  }
  Fatal("unexpected type " + TypeNameOf(record));
}

// ---------------------------------------------------------------------------

base::Expected<std::shared_ptr<FieldContext>> FieldContext::Child(
    const Context&, const CollectedField& child) const {
  // Without bindings the kind is unknown and the type null, so the call ends in the "does not have
  // child fields" error below.
  const TypeKind kind = bindings != nullptr ? bindings->KindOf(result_type) : TypeKind::kUnknown;
  const ObjectType* type = bindings != nullptr ? bindings->Object(result_type) : nullptr;
  // Tested before the null type, so that an interface gets its own message.
  if (kind == TypeKind::kInterface) {
    return base::Fail("FieldContext.Child cannot be called on type INTERFACE");
  }
  if (type == nullptr) {
    return base::Fail("field of type " + std::string(result_type) + " does not have child fields");
  }
  const FieldDef* def = type->Find(child.name());
  if (def == nullptr) {
    std::string q = base::Quote(child.name());
    return base::Fail("no field named " + q + " was found under type " + std::string(type->name));
  }
  auto fc = std::make_shared<FieldContext>();
  // The child keeps the addresses of this context and of `child`, so both must outlive it,
  // although the child itself is shared.
  InitFieldContext(*fc, this, *type, *def, child, 0, bindings);
  return fc;
}

// ---------------------------------------------------------------------------

void InitFieldContext(FieldContext& fc, const PathNode* parent, const ObjectType& type,
                      const FieldDef& def, const CollectedField& field, uint32_t position,
                      const Bindings* bindings) {
  fc.parent = parent;
  fc.bindings = bindings;
  // Paths use the response key: for `b: book` an error's path says "b".
  fc.key = field.alias();
  fc.position = position;
  fc.object = type.name;
  fc.field = &field;
  fc.result_type = def.type.name;
}

// Writes one field's value, or null, after the key the caller has written. False means null; the
// caller decides whether that makes the enclosing object null too.
bool ResolveField(ExecutionContext& ec, const Context& ctx, Out& out, const ObjectType& type,
                  const FieldDef& def, const CollectedField& field, uint32_t position,
                  const void* record) {
  FieldContext fc;
  InitFieldContext(fc, ctx.node(), type, def, field, position, ec.bindings);
  Context current = ctx.With(&fc);
  // Lies after the key, so a failure replaces only the value.
  const size_t start = out.buf.size();
  bool nonnull = false;
  auto no_value = [&] {
    if (def.type.non_null) NullError(ec, current, kMustNotBeNull);
    out.buf += "null";
  };
  bool ok = Guard(ec, current, [&] {
    // With no directive on the field and no middleware, nothing can step in, so the member is
    // written straight from the record without being wrapped in std::any.
    const bool direct =
        field.field->directives.empty() && (ec.op == nullptr || !ec.op->field_middleware);
    if (direct) {
      if (!def.member.has_value(record)) return no_value();
      nonnull = def.member.write(ec, current, out, field.selections, record, def.type);
      return;
    }
    std::any parent(record);
    std::optional<std::any> value =
        ec.RunFieldMiddleware(current, parent, [&](const Context& c) -> base::Expected<AnyValue> {
          // Middleware may pass on a context of its own; keeping it makes the value below be
          // written under that one.
          current = c;
          return def.member.get(c, record);
        });
    if (!value) return no_value();
    // Set before writing, because the fields nested in the value have this context as their
    // parent.
    fc.result = *value;
    nonnull = def.member.write_any(ec, current, out, field.selections, *value, def.type);
  });
  if (!ok) {
    // Removes whatever was written before the failure, which could be half an object.
    out.NullFrom(start);
    return false;
  }
  return nonnull;
}

namespace {

// An object type's collected fields under one selection, with their defs
// and their keys as JSON.
struct ObjectPlan {
  // For `t: title` the key is "t": with its quotes and colon, ready to be copied for each record.
  struct Entry {
    CollectedField field;
    std::string key;                // "alias":
    const FieldDef* def = nullptr;  // none for __typename
  };
  std::vector<Entry> fields;
  std::string type_name;  // as a JSON string
};

// Nothing in a plan depends on a record, only on the selection and the type. `object_type` must
// point to an ObjectType, as WriteObject passes it.
std::shared_ptr<const void> MakePlan(ExecutionContext& ec, const Selections& sels,
                                     const void* object_type) {
  const ObjectType& type = *static_cast<const ObjectType*>(object_type);
  auto plan = std::make_shared<ObjectPlan>();
  AppendJsonString(plan->type_name, type.name);
  // Passing the implementors lets fragments on an interface or union apply: `... on Item { id }`
  // gives an Author its id.
  for (CollectedField& f : ec.Collect(sels, type.implementors)) {
    ObjectPlan::Entry e;
    AppendJsonString(e.key, f.alias());
    e.key += ':';
    if (f.name() != "__typename") {
      e.def = type.Find(f.name());
      if (e.def == nullptr) Fatal("unknown field " + base::Quote(f.name()));
    }
    // Moved last, since the alias and the name are read from it above.
    e.field = std::move(f);
    plan->fields.push_back(std::move(e));
  }
  return plan;
}

}  // namespace

bool WriteObject(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                 const ObjectType& type, const void* record) {
  const auto& plan = *static_cast<const ObjectPlan*>(ec.Plan(sels, &type, &MakePlan));
  // Taken before the brace, so that a null replaces the whole object.
  const size_t start = out.buf.size();
  bool invalid = false;
  out.buf += '{';
  for (size_t i = 0; i < plan.fields.size(); ++i) {
    const ObjectPlan::Entry& e = plan.fields[i];
    if (i > 0) out.buf += ',';
    out.buf += e.key;
    if (e.def == nullptr) {
      out.buf += plan.type_name;
      continue;
    }
    // The loop goes on after a null in a non-null field, so later fields still run and record
    // their errors.
    if (!ResolveField(ec, ctx, out, type, *e.def, e.field, static_cast<uint32_t>(i), record) &&
        e.def->type.non_null) {
      invalid = true;
    }
    // Counted after each resolved field, so that an answer over the limit is stopped while it is
    // being written.
    ec.Count(out);
  }
  out.buf += '}';
  // No error is added here. For book b9 the shelf's error is already recorded; the object becomes
  // null, and false tells the field holding it.
  if (invalid) {
    out.NullFrom(start);
    return false;
  }
  return true;
}

}  // namespace gqlserver
