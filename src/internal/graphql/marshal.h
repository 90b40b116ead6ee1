// Writing values by their schema type: the object types' field tables, the
// one field resolution, object marshalling, interface and union dispatch and
// lists. Used by the executor's units only.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/graphql/execution.h"
#include "internal/graphql/model/models.h"
#include "internal/graphql/scalars.h"

namespace quorvel::graphql {

// A field's schema type, as far as writing needs it.
struct TypeRef {
  std::string_view name;  // the named type
  bool non_null = false;
  bool list = false;
  bool elem_non_null = false;
};

constexpr TypeRef NonNull(std::string_view name) { return {name, true, false, false}; }
constexpr TypeRef Nullable(std::string_view name) { return {name, false, false, false}; }
// [name!]! when elem_non_null, else [name]!
constexpr TypeRef ListOf(std::string_view name, bool elem_non_null, bool non_null = true) {
  return {name, non_null, true, elem_non_null};
}

struct ObjectType;

// One field of an object type, read from a member of its record.
struct FieldSpec {
  std::string_view name;
  TypeRef type;
  // False when the member holds no value (an empty element or union).
  bool (*has_value)(const void* record);
  // Writes the member; false when it wrote null.
  bool (*write)(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                const void* record, const TypeRef& type);
  std::any (*get)(const void* record);
  // Writes a value that the field middleware handed back; a value of another
  // type than the member's is a fatal error.
  bool (*write_any)(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                    const std::any& value, const TypeRef& type);
};

struct ObjectType {
  std::string_view name;
  std::vector<std::string_view> implementors;
  std::vector<FieldSpec> fields;

  const FieldSpec* Find(std::string_view field) const;
};

enum class TypeKind { kUnknown, kScalar, kEnum, kObject, kInterface, kUnion };
TypeKind KindOf(std::string_view type_name);
const ObjectType* FindObjectType(std::string_view type_name);

// The field context of field `field` of object type `type`, as the child
// lookup and the field resolution make it.
void InitFieldContext(FieldContext& fc, const PathNode* parent, const ObjectType& type,
                      const FieldSpec& spec, const CollectedField& field, uint32_t position);

bool WriteObject(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                 const ObjectType& type, const void* record);
bool ResolveField(ExecutionContext& ec, const Context& ctx, Out& out, const ObjectType& type,
                  const FieldSpec& spec, const CollectedField& field, uint32_t position,
                  const void* record);

// "must not be null" and its kin, unless the path already has an error.
void NullError(ExecutionContext& ec, const Context& ctx, std::string_view message);
inline constexpr std::string_view kMustNotBeNull = "must not be null";
inline constexpr std::string_view kNullNotAllowed =
    "the requested element is null which the schema does not allow";

std::string TypeNameOf(const std::type_info& type);

// The object type of each record, and the dispatch of each interface and union.
template <typename R>
struct Obj {
  static const ObjectType& type();
};
template <typename I>
struct Iface {
  // Writes the member record that `value` holds; false when it wrote null.
  static bool Write(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                    const I& value);
};

#define QV_INTERFACES(X)                \
  X(Element)                            \
  X(ElementGraphParent)                 \
  X(ToolSessionEvent)                   \
  X(BuildEvent)                         \
  X(OrganizationInvitationAcceptResult) \
  X(OrganizationInvitationCreateResult) \
  X(OrganizationInvitationQueryResult)  \
  X(OrganizationQueryResult)            \
  X(OrganizationRenameResult)           \
  X(ToolDeleteResult)

// clang-format off
#define QV_RECORDS(X) \
  X(Button) \
  X(Container) \
  X(ElementGraphContext) \
  X(ElementList) \
  X(ElementSelect) \
  X(HTMLElement) \
  X(NumberField) \
  X(SliderElement) \
  X(TextField) \
  X(ToolSession) \
  X(ToolSessionActionTriggered) \
  X(ToolSessionElementAdded) \
  X(ToolSessionElementRemoved) \
  X(ToolSessionElementUpdated) \
  X(App) \
  X(AppDeploy) \
  X(BuildEventFailure) \
  X(BuildEventInfo) \
  X(BuildEventSuccess) \
  X(InvalidEmail) \
  X(Job) \
  X(LogMessage) \
  X(Organization) \
  X(OrganizationInvitation) \
  X(OrganizationInvitationNotFound) \
  X(OrganizationMemberExists) \
  X(OrganizationMembership) \
  X(OrganizationNotFound) \
  X(OrganizationRenameFailure) \
  X(PublicTool) \
  X(StopJobPayload) \
  X(Tool) \
  X(ToolDeleteFailure) \
  X(ToolDeleteSuccess) \
  X(User) \
  X(BuildConfiguration)
// clang-format on

template <typename T>
struct IsInterface : std::false_type {};
#define QV_DECLARE_IFACE(I)                                                               \
  template <>                                                                             \
  struct IsInterface<model::I> : std::true_type {};                                       \
  template <>                                                                             \
  bool Iface<model::I>::Write(ExecutionContext&, const Context&, Out&, const Selections&, \
                              const model::I&);
QV_INTERFACES(QV_DECLARE_IFACE)
#undef QV_DECLARE_IFACE
#define QV_DECLARE_OBJ(R) \
  template <>             \
  const ObjectType& Obj<model::R>::type();
QV_RECORDS(QV_DECLARE_OBJ)
#undef QV_DECLARE_OBJ

// ---------------------------------------------------------------------------
// Writers by the member's type.

template <typename M>
struct Marshal;

template <>
struct Marshal<std::string> {
  static bool Write(ExecutionContext&, const Context&, Out& out, const Selections&,
                    const std::string& v, const TypeRef&) {
    AppendQuoted(out.buf, v);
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
    AppendQuoted(out.buf, *v);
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

template <>
struct Marshal<model::Time> {
  static bool Write(ExecutionContext& ec, const Context& ctx, Out& out, const Selections&,
                    const model::Time& v, const TypeRef&) {
    if (v.IsZero()) {
      NullError(ec, ctx, kNullNotAllowed);
      out.buf += "null";
      return false;
    }
    AppendTime(out.buf, v);
    return true;
  }
};

template <>
struct Marshal<model::Role> {
  static bool Write(ExecutionContext&, const Context&, Out& out, const Selections&,
                    const model::Role& v, const TypeRef&) {
    v.MarshalGQL(out.buf);
    return true;
  }
};

// A record reference or an interface or union value.
template <typename T>
bool WriteRef(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
              const std::shared_ptr<T>& v, bool report_empty) {
  if (!v) {
    if (report_empty) NullError(ec, ctx, kNullNotAllowed);
    out.buf += "null";
    return false;
  }
  if constexpr (IsInterface<T>::value) {
    return Iface<T>::Write(ec, ctx, out, sels, *v);
  } else {
    return WriteObject(ec, ctx, out, sels, Obj<T>::type(), v.get());
  }
}

template <typename T>
struct Marshal<std::shared_ptr<T>> {
  // An empty record in a non-null position is reported here; an empty
  // interface or union value never reaches this (it is "no value").
  static bool Write(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                    const std::shared_ptr<T>& v, const TypeRef& type) {
    return WriteRef(ec, ctx, out, sels, v, type.non_null);
  }
};

// Lists: each entry under a field context of its own. With a parallel
// runner the entries are written in chunks at the same time. A fatal error
// in an entry costs the whole list, written as [], but every other entry is
// still resolved, as its errors belong to the response; a null in a list of
// non-null entries makes the list null.
template <typename T>
bool WriteList(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
               const std::vector<std::shared_ptr<T>>& items, const TypeRef& type) {
  const size_t n = items.size();
  if (n == 0) {
    out.buf += "[]";
    return true;
  }
  const FieldContext* parent = ctx.field();
  std::atomic<bool> failed{false};
  std::atomic<bool> has_null{false};
  // Writes entries [from, to) into `o`, each after a comma but the first.
  auto write = [&](size_t from, size_t to, Out& o) {
    FieldContext entry;
    entry.parent = ctx.node();
    entry.object = parent != nullptr ? parent->object : std::string_view();
    entry.field = parent != nullptr ? parent->field : nullptr;
    entry.result_type = type.name;
    Context c = ctx.With(&entry);
    for (size_t i = from; i < to; ++i) {
      if (i > 0) o.buf += ',';
      entry.index = static_cast<int64_t>(i);
      entry.position = static_cast<uint32_t>(i);
      bool nonnull = false;
      if (!Guard(ec, c,
                 [&] { nonnull = WriteRef(ec, c, o, sels, items[i], type.elem_non_null); })) {
        failed.store(true);
        continue;
      }
      if (!nonnull) has_null.store(true);
    }
  };
  const size_t start = out.buf.size();
  out.buf += '[';
  const size_t chunks = ec.parallel() ? std::min<size_t>(n, 8) : 1;
  if (chunks == 1) {
    write(0, n, out);
  } else {
    std::vector<Out> parts(chunks);
    ec.Parallel(chunks, [&](size_t k) { write(k * n / chunks, (k + 1) * n / chunks, parts[k]); });
    if (!failed.load()) {
      for (Out& p : parts) out.Append(std::move(p));
    }
  }
  if (failed.load()) {
    out.NullFrom(start);
    out.buf.resize(start);
    out.buf += "[]";
    return true;
  }
  out.buf += ']';
  if (type.elem_non_null && has_null.load()) {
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
    if constexpr (IsInterface<typename M::element_type>::value) return v != nullptr;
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

template <typename R, auto kMember>
FieldSpec MakeField(std::string_view name, TypeRef type) {
  using M = std::remove_cvref_t<decltype(std::declval<const R&>().*kMember)>;
  FieldSpec f;
  f.name = name;
  f.type = type;
  f.has_value = [](const void* r) { return HasValue(static_cast<const R*>(r)->*kMember); };
  f.write = [](ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
               const void* r, const TypeRef& t) {
    return Marshal<M>::Write(ec, ctx, out, sels, static_cast<const R*>(r)->*kMember, t);
  };
  f.get = [](const void* r) -> std::any { return static_cast<const R*>(r)->*kMember; };
  f.write_any = &WriteAny<M>;
  return f;
}

}  // namespace quorvel::graphql
