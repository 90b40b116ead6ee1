// Writing values by their schema type: the object types and their fields as
// bound to a program's records, the one field resolution, object
// marshalling, interface and union dispatch, the standard scalars and lists.
// A program's own scalars specialize Marshal and Shape for their C++ types.
#pragma once

#include <any>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "graphql/ast.h"
#include "graphql/exec/execution.h"
#include "graphql/exec/shared_list.h"
#include "graphql/json.h"

namespace gqlserver {

struct ObjectType;
struct AbstractType;
class Bindings;

// A field's schema type, as far as writing needs it, resolved against the
// bindings once: the object type or the interface or union it names.
struct TypeRef {
  std::string_view name;  // the named type
  bool non_null = false;
  bool list = false;
  bool elem_non_null = false;
  const ObjectType* object = nullptr;
  const AbstractType* abstract = nullptr;
};

// The schema type `t` (a named type or a list of one) as a TypeRef.
TypeRef TypeRefOf(const Bindings& bindings, const Type& t);

// What serves one field of an object type: a member of a record, named by
// "Type.field". Everything else about the field comes from the schema.
struct MemberBinding {
  std::string_view key;
  const std::type_info* record;
  // Why the member cannot serve a field of schema type `t`, or none.
  std::optional<std::string> (*check)(const Bindings& b, const Type& t);
  // False when the member holds no value (an empty element or union).
  bool (*has_value)(const void* record);
  // Writes the member; false when it wrote null.
  bool (*write)(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                const void* record, const TypeRef& type);
  // The member as the field middleware hands it on; a member that resolves
  // its value may fail.
  base::Expected<AnyValue> (*get)(const Context& ctx, const void* record);
  // Writes a value that the field middleware handed back; a value of another
  // type than the member's is a fatal error.
  bool (*write_any)(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                    const std::any& value, const TypeRef& type);
};

// One field of an object type, read from a member of its record.
struct FieldDef {
  std::string_view name;
  TypeRef type;
  MemberBinding member;
};

// An object type of the schema and the record that holds its values.
struct ObjectType {
  std::string_view name;
  // The type, then the interfaces and unions it belongs to.
  std::vector<std::string_view> implementors;
  std::vector<FieldDef> fields;  // in schema order
  const std::type_info* record = nullptr;

  const FieldDef* Find(std::string_view field) const;
};

// An interface or union: the object types its values can be.
struct AbstractType {
  std::string_view name;
  std::vector<const ObjectType*> members;
};

enum class TypeKind { kUnknown, kScalar, kEnum, kObject, kInterface, kUnion };

// The field context of field `field` of object type `type`, as the child
// lookup and the field resolution make it.
void InitFieldContext(FieldContext& fc, const PathNode* parent, const ObjectType& type,
                      const FieldDef& def, const CollectedField& field, uint32_t position,
                      const Bindings* bindings);

bool WriteObject(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                 const ObjectType& type, const void* record);
bool ResolveField(ExecutionContext& ec, const Context& ctx, Out& out, const ObjectType& type,
                  const FieldDef& def, const CollectedField& field, uint32_t position,
                  const void* record);
// Writes the object that `value` is, one of `type`'s members; a record of no
// member is a fatal error.
bool WriteAbstract(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                   const AbstractType& type, const std::type_info& record, const void* value);

// "must not be null" and its kin, unless the path already has an error.
void NullError(ExecutionContext& ec, const Context& ctx, std::string_view message);
inline constexpr std::string_view kMustNotBeNull = "must not be null";
inline constexpr std::string_view kNullNotAllowed =
    "the requested element is null which the schema does not allow";

// Interfaces and unions are a program's open classes; records are final or
// plain structs.
template <typename T>
inline constexpr bool kIsAbstract = std::is_polymorphic_v<T> && !std::is_final_v<T>;

// ---------------------------------------------------------------------------
// Writers by the member's type.

template <typename M>
struct Marshal;

template <>
struct Marshal<std::string> {
  static bool Write(ExecutionContext&, const Context&, Out& out, const Selections&,
                    const std::string& v, const TypeRef&) {
    AppendJsonString(out.buf, v);
    return true;
  }
};

template <>
struct Marshal<std::optional<std::string>> {
  static bool Write(ExecutionContext&, const Context&, Out& out, const Selections&,
                    const std::optional<std::string>& v, const TypeRef&) {
    if (!v) {
      out.buf += "null";
      return false;
    }
    AppendJsonString(out.buf, *v);
    return true;
  }
};

template <>
struct Marshal<bool> {
  static bool Write(ExecutionContext&, const Context&, Out& out, const Selections&, bool v,
                    const TypeRef&) {
    out.buf += v ? "true" : "false";
    return true;
  }
};

template <>
struct Marshal<double> {
  // A value that JSON cannot hold is written as null with an error; the
  // parent stays.
  static bool Write(ExecutionContext&, const Context& ctx, Out& out, const Selections&, double v,
                    const TypeRef&) {
    if (!AppendFloat(out.buf, v)) {
      out.pending.push_back(
          {out.buf.size(), ErrorAt(ctx, "cannot marshal infinite no NaN float values")});
      out.buf += "null";
    }
    return true;
  }
};

// A record reference or an interface or union value.
template <typename T>
bool WriteRef(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
              const std::shared_ptr<T>& v, const TypeRef& type, bool report_empty) {
  if (!v) {
    if (report_empty) NullError(ec, ctx, kNullNotAllowed);
    out.buf += "null";
    return false;
  }
  if constexpr (kIsAbstract<T>) {
    return WriteAbstract(ec, ctx, out, sels, *type.abstract, typeid(*v),
                         dynamic_cast<const void*>(v.get()));
  } else {
    return WriteObject(ec, ctx, out, sels, *type.object, v.get());
  }
}

template <typename T>
struct Marshal<std::shared_ptr<T>> {
  // An empty record in a non-null position is reported here; an empty
  // interface or union value never reaches this (it is "no value").
  static bool Write(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                    const std::shared_ptr<T>& v, const TypeRef& type) {
    return WriteRef(ec, ctx, out, sels, v, type, type.non_null);
  }
};

// The field context of a list's entries: the list field's own, under the
// list's path node; the caller sets each entry's index and position.
inline FieldContext ListEntryContext(const ExecutionContext& ec, const Context& ctx,
                                     const TypeRef& type) {
  const FieldContext* parent = ctx.field();
  FieldContext entry;
  entry.parent = ctx.node();
  entry.object = parent != nullptr ? parent->object : std::string_view();
  entry.field = parent != nullptr ? parent->field : nullptr;
  entry.result_type = type.name;
  entry.bindings = ec.bindings;
  return entry;
}

// Lists: each entry under a field context of its own, written in order on
// the calling thread (shared with workers, 100,000 entries took three times
// the CPU time for no shorter wall time: entries are written at memory
// speed). A fatal error in an entry costs the whole list, written as [], but
// every other entry is still resolved, as its errors belong to the response;
// a null in a list of non-null entries makes the list null.
template <typename T>
bool WriteList(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
               const std::vector<std::shared_ptr<T>>& items, const TypeRef& type) {
  if (items.empty()) {
    out.buf += "[]";
    return true;
  }
  bool failed = false, has_null = false;
  const size_t start = out.buf.size();
  out.buf += '[';
  FieldContext entry = ListEntryContext(ec, ctx, type);
  const Context c = ctx.With(&entry);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.buf += ',';
    entry.index = static_cast<int64_t>(i);
    entry.position = static_cast<uint32_t>(i);
    bool nonnull = false;
    if (!Guard(ec, c,
               [&] { nonnull = WriteRef(ec, c, out, sels, items[i], type, type.elem_non_null); })) {
      failed = true;
      continue;
    }
    if (!nonnull) has_null = true;
    ec.Count(out);
  }
  if (failed) {
    out.NullFrom(start);
    out.buf.resize(start);
    out.buf += "[]";
    return true;
  }
  out.buf += ']';
  if (type.elem_non_null && has_null) {
    out.NullFrom(start);
    return false;
  }
  return true;
}

template <typename T>
struct Marshal<std::vector<std::shared_ptr<T>>> {
  static bool Write(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                    const std::vector<std::shared_ptr<T>>& v, const TypeRef& type) {
    return WriteList(ec, ctx, out, sels, v, type);
  }
};

template <typename T>
struct Marshal<SharedList<T>> {
  static bool Write(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                    const SharedList<T>& v, const TypeRef& type) {
    return WriteList(ec, ctx, out, sels, v.list(), type);
  }
};

// A nullable list: absent is null without an error.
template <typename T>
struct Marshal<std::optional<std::vector<std::shared_ptr<T>>>> {
  static bool Write(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                    const std::optional<std::vector<std::shared_ptr<T>>>& v, const TypeRef& type) {
    if (!v) {
      out.buf += "null";
      return false;
    }
    return WriteList(ec, ctx, out, sels, *v, type);
  }
};

template <typename M>
bool HasValue(const M& v) {
  if constexpr (requires { typename M::element_type; }) {
    if constexpr (kIsAbstract<typename M::element_type>) return v != nullptr;
  }
  return true;
}

// Writes a value handed back as std::any; a value of another type is fatal.
template <typename M>
bool WriteAny(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
              const std::any& value, const TypeRef& type) {
  const M* v = std::any_cast<M>(&value);
  if (v == nullptr) {
    Fatal("unexpected type " + TypeNameOf(value.type()) + " from resolver, should be " +
          TypeNameOf(typeid(M)));
  }
  if (!HasValue(*v)) {
    if (type.non_null) NullError(ec, ctx, kMustNotBeNull);
    out.buf += "null";
    return false;
  }
  return Marshal<M>::Write(ec, ctx, out, sels, *v, type);
}

// What a member of C++ type M can hold, checked against the field's schema
// type when the bindings are made; the error says what does not fit.
template <typename M>
struct Shape;

std::optional<std::string> CheckNamed(const Bindings& b, const Type& t,
                                      std::initializer_list<std::string_view> names, bool non_null);
std::optional<std::string> CheckRecord(const Bindings& b, const Type& t,
                                       const std::type_info& record);
std::optional<std::string> CheckAbstract(const Bindings& b, const Type& t);

template <>
struct Shape<std::string> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    return CheckNamed(b, t, {"ID", "String"}, true);
  }
};
template <>
struct Shape<std::optional<std::string>> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    return CheckNamed(b, t, {"ID", "String"}, false);
  }
};
template <>
struct Shape<double> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    return CheckNamed(b, t, {"Float"}, true);
  }
};
template <>
struct Shape<bool> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    return CheckNamed(b, t, {"Boolean"}, true);
  }
};
template <typename T>
struct Shape<std::shared_ptr<T>> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    if constexpr (kIsAbstract<T>) {
      return CheckAbstract(b, t);
    } else {
      return CheckRecord(b, t, typeid(T));
    }
  }
};
template <typename T>
struct Shape<std::vector<std::shared_ptr<T>>> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    if (!t.IsList() || !t.non_null) return "a non-null list";
    return Shape<std::shared_ptr<T>>::Check(b, *t.elem);
  }
};
template <typename T>
struct Shape<SharedList<T>> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    return Shape<std::vector<std::shared_ptr<T>>>::Check(b, t);
  }
};
template <typename T>
struct Shape<std::optional<std::vector<std::shared_ptr<T>>>> {
  static std::optional<std::string> Check(const Bindings& b, const Type& t) {
    if (!t.IsList() || t.non_null) return "a nullable list";
    return Shape<std::shared_ptr<T>>::Check(b, *t.elem);
  }
};

template <typename R, auto kMember>
MemberBinding Member(std::string_view key) {
  using M = std::remove_cvref_t<decltype(std::declval<const R&>().*kMember)>;
  MemberBinding f;
  f.key = key;
  f.record = &typeid(R);
  f.check = &Shape<M>::Check;
  f.has_value = [](const void* r) { return HasValue(static_cast<const R*>(r)->*kMember); };
  f.write = [](ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
               const void* r, const TypeRef& t) {
    return Marshal<M>::Write(ec, ctx, out, sels, static_cast<const R*>(r)->*kMember, t);
  };
  f.get = [](const Context&, const void* r) -> base::Expected<AnyValue> {
    return std::any(static_cast<const R*>(r)->*kMember);
  };
  f.write_any = &WriteAny<M>;
  return f;
}

}  // namespace gqlserver
