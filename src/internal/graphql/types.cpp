// The object types of the development API's schema with their fields, and
// the one way every field of them is resolved and written.
#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "internal/graphql/marshal.h"

namespace quorvel::graphql {

namespace m = model;

// Gives a readable type name for messages, such as int where type_info::name() gives i; if
// demangling fails, the raw name is used. __cxa_demangle allocates with malloc, so the result is
// copied into out first and then released with free, which ignores null.
std::string TypeNameOf(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return out;
}

// Looks for an exact, case-sensitive match. The pointer leads into fields, so it holds only while
// that vector is unchanged. Child turns a nullptr into an error, MakePlan into a Fatal.
const FieldSpec* ObjectType::Find(std::string_view field) const {
  for (const FieldSpec& f : fields) {
    if (f.name == field) return &f;
  }
  return nullptr;
}

// Records a null error only where the path has none yet. A field that already failed has its own
// error there, and a second one would report the same null twice.
void NullError(ExecutionContext& ec, const Context& ctx, std::string_view message) {
  if (!ec.HasErrorAt(ctx)) ec.Errorf(ctx, std::string(message));
}

// ---------------------------------------------------------------------------
// The tables. Fields in schema order; implementors: the type, then its
// interfaces and unions.

namespace {

constexpr TypeRef kID = NonNull("ID");
constexpr TypeRef kString = NonNull("String");
constexpr TypeRef kOptString = Nullable("String");
constexpr TypeRef kFloat = NonNull("Float");
constexpr TypeRef kTime = NonNull("Time");
constexpr TypeRef kRole = NonNull("Role");

// The fields all element records share. It is a template because each accessor is built from a
// pointer to a member of the record type R itself.
template <typename R>
std::vector<FieldSpec> ElementFieldsOf() {
  return {MakeField<R, &R::ID>("id", kID), MakeField<R, &R::Name>("name", kString),
          MakeField<R, &R::Label>("label", kString),
          MakeField<R, &R::GraphContext>("graphContext", NonNull("ElementGraphContext"))};
}

// Puts the shared fields first and the record's own after them, which keeps schema order: for
// HTMLElement the list runs id, name, label, graphContext, html.
template <typename R>
std::vector<FieldSpec> ElementFieldsOf(std::vector<FieldSpec> own) {
  std::vector<FieldSpec> f = ElementFieldsOf<R>();
  f.insert(f.end(), own.begin(), own.end());
  return f;
}

// App and Tool have the same seven fields, so both tables are built here. A field added for one
// appears in the other too, and must exist as a member in both.
template <typename R>
std::vector<FieldSpec> ToolFieldsOf() {
  return {MakeField<R, &R::ID>("id", kID),
          MakeField<R, &R::Name>("name", kString),
          MakeField<R, &R::Description>("description", kOptString),
          MakeField<R, &R::User>("user", NonNull("User")),
          MakeField<R, &R::PublicURL>("publicUrl", kOptString),
          MakeField<R, &R::SharedURL>("sharedUrl", kOptString),
          MakeField<R, &R::CreatedAt>("createdAt", kTime)};
}

template <typename R>
std::vector<FieldSpec> ResultFieldOf() {
  return {MakeField<R, &R::Result>("result", kString)};
}

}  // namespace

// Defines Obj<m::R>::type(). The arguments after R fill ObjectType in order: schema name,
// implementors, fields. They are variadic because the preprocessor splits braced lists at their
// commas. The table is built once, at the first call, and never deleted, so pointers to it and to
// its FieldSpecs stay valid until the process ends, even during static destruction.
#define QV_OBJ(R, ...)                                        \
  template <>                                                 \
  const ObjectType& Obj<m::R>::type() {                       \
    static const ObjectType* t = new ObjectType{__VA_ARGS__}; \
    return *t;                                                \
  }

// The tool-session part.
QV_OBJ(Button, "Button", {"Button", "Element"},
       ElementFieldsOf<m::Button>({MakeField<m::Button, &m::Button::Value>("value", kString)}))
QV_OBJ(Container, "Container", {"Container", "Element", "ElementGraphParent"},
       ElementFieldsOf<m::Container>())
QV_OBJ(ElementGraphContext, "ElementGraphContext", {"ElementGraphContext"},
       {MakeField<m::ElementGraphContext, &m::ElementGraphContext::Parent>(
            "parent", Nullable("ElementGraphParent")),
        MakeField<m::ElementGraphContext, &m::ElementGraphContext::AffectedBy>(
            "affectedBy", ListOf("Element", false)),
        MakeField<m::ElementGraphContext, &m::ElementGraphContext::Affects>(
            "affects", ListOf("Element", false))})
QV_OBJ(ElementList, "ElementList", {"ElementList", "Element", "ElementGraphParent"},
       ElementFieldsOf<m::ElementList>())
QV_OBJ(ElementSelect, "ElementSelect", {"ElementSelect", "Element", "ElementGraphParent"},
       ElementFieldsOf<m::ElementSelect>(
           {MakeField<m::ElementSelect, &m::ElementSelect::SelectedOption>("selectedOption",
                                                                           NonNull("Element"))}))
QV_OBJ(HTMLElement, "HTMLElement", {"HTMLElement", "Element"},
       ElementFieldsOf<m::HTMLElement>({MakeField<m::HTMLElement, &m::HTMLElement::HTML>("html",
                                                                                         kString)}))
QV_OBJ(NumberField, "NumberField", {"NumberField", "Element"},
       ElementFieldsOf<m::NumberField>({MakeField<m::NumberField, &m::NumberField::Value>("value",
                                                                                          kFloat)}))
QV_OBJ(SliderElement, "SliderElement", {"SliderElement", "Element"},
       ElementFieldsOf<m::SliderElement>(
           {MakeField<m::SliderElement, &m::SliderElement::Value>("value", kFloat),
            MakeField<m::SliderElement, &m::SliderElement::MinValue>("minValue", kFloat),
            MakeField<m::SliderElement, &m::SliderElement::MaxValue>("maxValue", kFloat)}))
QV_OBJ(TextField, "TextField", {"TextField", "Element"},
       ElementFieldsOf<m::TextField>({MakeField<m::TextField, &m::TextField::Value>("value",
                                                                                    kString)}))
QV_OBJ(ToolSession, "ToolSession", {"ToolSession"},
       {MakeField<m::ToolSession, &m::ToolSession::ID>("id", kID),
        MakeField<m::ToolSession, &m::ToolSession::Name>("name", kString),
        MakeField<m::ToolSession, &m::ToolSession::AllElements>("allElements",
                                                                ListOf("Element", true)),
        MakeField<m::ToolSession, &m::ToolSession::IsActive>("isActive", NonNull("Boolean")),
        MakeField<m::ToolSession, &m::ToolSession::ClientID>("clientID", kString),
        MakeField<m::ToolSession, &m::ToolSession::Title>("title", kString)})
QV_OBJ(ToolSessionActionTriggered, "ToolSessionActionTriggered",
       {"ToolSessionActionTriggered", "ToolSessionEvent"},
       {MakeField<m::ToolSessionActionTriggered, &m::ToolSessionActionTriggered::Element>(
           "element", NonNull("Button"))})
QV_OBJ(ToolSessionElementAdded, "ToolSessionElementAdded",
       {"ToolSessionElementAdded", "ToolSessionEvent"},
       {MakeField<m::ToolSessionElementAdded, &m::ToolSessionElementAdded::Element>(
           "element", NonNull("Element"))})
QV_OBJ(ToolSessionElementRemoved, "ToolSessionElementRemoved",
       {"ToolSessionElementRemoved", "ToolSessionEvent"},
       {MakeField<m::ToolSessionElementRemoved, &m::ToolSessionElementRemoved::Element>(
           "element", NonNull("Element"))})
QV_OBJ(ToolSessionElementUpdated, "ToolSessionElementUpdated",
       {"ToolSessionElementUpdated", "ToolSessionEvent"},
       {MakeField<m::ToolSessionElementUpdated, &m::ToolSessionElementUpdated::Element>(
           "element", NonNull("Element"))})

// The platform part.
QV_OBJ(App, "App", {"App"}, ToolFieldsOf<m::App>())
QV_OBJ(AppDeploy, "AppDeploy", {"AppDeploy"},
       {MakeField<m::AppDeploy, &m::AppDeploy::App>("app", NonNull("App")),
        MakeField<m::AppDeploy, &m::AppDeploy::BuildID>("buildId", kID)})
QV_OBJ(BuildEventFailure, "BuildEventFailure", {"BuildEventFailure", "BuildEvent"},
       ResultFieldOf<m::BuildEventFailure>())
QV_OBJ(BuildEventInfo, "BuildEventInfo", {"BuildEventInfo", "BuildEvent"},
       ResultFieldOf<m::BuildEventInfo>())
QV_OBJ(BuildEventSuccess, "BuildEventSuccess", {"BuildEventSuccess", "BuildEvent"},
       ResultFieldOf<m::BuildEventSuccess>())
QV_OBJ(InvalidEmail, "InvalidEmail", {"InvalidEmail", "OrganizationInvitationCreateResult"},
       {MakeField<m::InvalidEmail, &m::InvalidEmail::Email>("email", kString)})
QV_OBJ(Job, "Job", {"Job"},
       {MakeField<m::Job, &m::Job::ID>("id", kID),
        MakeField<m::Job, &m::Job::Status>("status", kOptString),
        MakeField<m::Job, &m::Job::ProxyURL>("proxyUrl", kOptString),
        MakeField<m::Job, &m::Job::User>("user", NonNull("User")),
        MakeField<m::Job, &m::Job::CreatedAt>("createdAt", kTime)})
QV_OBJ(LogMessage, "LogMessage", {"LogMessage"},
       {MakeField<m::LogMessage, &m::LogMessage::Time>("time", kTime),
        MakeField<m::LogMessage, &m::LogMessage::Message>("message", kString)})
QV_OBJ(Organization, "Organization",
       {"Organization", "OrganizationRenameResult", "OrganizationQueryResult",
        "OrganizationInvitationAcceptResult"},
       {MakeField<m::Organization, &m::Organization::ID>("id", kID),
        MakeField<m::Organization, &m::Organization::Name>("name", kString),
        MakeField<m::Organization, &m::Organization::Slug>("slug", kString),
        MakeField<m::Organization, &m::Organization::Apps>("apps", ListOf("App", true)),
        MakeField<m::Organization, &m::Organization::Members>(
            "members", ListOf("OrganizationMembership", true))})
QV_OBJ(OrganizationInvitation, "OrganizationInvitation",
       {"OrganizationInvitation", "OrganizationInvitationQueryResult",
        "OrganizationInvitationCreateResult"},
       {MakeField<m::OrganizationInvitation, &m::OrganizationInvitation::ID>("id", kID),
        MakeField<m::OrganizationInvitation, &m::OrganizationInvitation::Email>("email", kString),
        MakeField<m::OrganizationInvitation, &m::OrganizationInvitation::OrganizationName>(
            "organizationName", kString),
        MakeField<m::OrganizationInvitation, &m::OrganizationInvitation::InvitedAt>("invitedAt",
                                                                                    kTime),
        MakeField<m::OrganizationInvitation, &m::OrganizationInvitation::Role>("role", kRole)})
QV_OBJ(OrganizationInvitationNotFound, "OrganizationInvitationNotFound",
       {"OrganizationInvitationNotFound", "OrganizationInvitationQueryResult"},
       {MakeField<m::OrganizationInvitationNotFound, &m::OrganizationInvitationNotFound::ID>("id",
                                                                                             kID)})
QV_OBJ(OrganizationMemberExists, "OrganizationMemberExists",
       {"OrganizationMemberExists", "OrganizationInvitationCreateResult"},
       {MakeField<m::OrganizationMemberExists, &m::OrganizationMemberExists::Email>("email",
                                                                                    kString)})
QV_OBJ(OrganizationMembership, "OrganizationMembership", {"OrganizationMembership"},
       {MakeField<m::OrganizationMembership, &m::OrganizationMembership::Organization>(
            "organization", NonNull("Organization")),
        MakeField<m::OrganizationMembership, &m::OrganizationMembership::Role>("role", kRole)})
QV_OBJ(OrganizationNotFound, "OrganizationNotFound",
       {"OrganizationNotFound", "OrganizationRenameResult", "OrganizationQueryResult",
        "OrganizationInvitationQueryResult", "OrganizationInvitationCreateResult",
        "OrganizationInvitationAcceptResult"},
       {MakeField<m::OrganizationNotFound, &m::OrganizationNotFound::ID>("id", kID),
        MakeField<m::OrganizationNotFound, &m::OrganizationNotFound::Slug>("slug", kString)})
QV_OBJ(OrganizationRenameFailure, "OrganizationRenameFailure",
       {"OrganizationRenameFailure", "OrganizationRenameResult"},
       ResultFieldOf<m::OrganizationRenameFailure>())
QV_OBJ(PublicTool, "PublicTool", {"PublicTool"},
       {MakeField<m::PublicTool, &m::PublicTool::Developer>("developer", NonNull("User")),
        MakeField<m::PublicTool, &m::PublicTool::Name>("name", kString),
        MakeField<m::PublicTool, &m::PublicTool::Description>("description", kOptString),
        MakeField<m::PublicTool, &m::PublicTool::PictureURL>("pictureUrl", kOptString),
        MakeField<m::PublicTool, &m::PublicTool::PublicURL>("publicUrl", kString)})
QV_OBJ(StopJobPayload, "StopJobPayload", {"StopJobPayload"},
       {MakeField<m::StopJobPayload, &m::StopJobPayload::Message>("message", kString)})
QV_OBJ(Tool, "Tool", {"Tool"}, ToolFieldsOf<m::Tool>())
QV_OBJ(ToolDeleteFailure, "ToolDeleteFailure", {"ToolDeleteFailure", "ToolDeleteResult"},
       ResultFieldOf<m::ToolDeleteFailure>())
QV_OBJ(ToolDeleteSuccess, "ToolDeleteSuccess", {"ToolDeleteSuccess", "ToolDeleteResult"},
       ResultFieldOf<m::ToolDeleteSuccess>())
QV_OBJ(User, "User", {"User"},
       {MakeField<m::User, &m::User::FullName>("fullName", kString),
        MakeField<m::User, &m::User::Memberships>("memberships",
                                                  ListOf("OrganizationMembership", true))})
QV_OBJ(BuildConfiguration, "buildConfiguration", {"buildConfiguration"},
       {MakeField<m::BuildConfiguration, &m::BuildConfiguration::BuildID>("buildId", kID)})

#undef QV_OBJ

// ---------------------------------------------------------------------------
// Interfaces and unions: the members in the order they are tested.

namespace {

// Writes an interface or union value as the object it really is, by finding its dynamic type among
// Members and passing that record's table to WriteObject. Matches are exact, so a class derived
// from a member would not count as that member. Returns what WriteObject returned.
template <typename I, typename... Members>
bool Dispatch(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
              const I& value) {
  const std::type_info& t = typeid(value);
  bool wrote = false;
  auto dispatch = [&](auto same) {
    return (
        (same(t, typeid(Members)) && (wrote = WriteObject(ec, ctx, out, sels, Obj<Members>::type(),
                                                          dynamic_cast<const void*>(&value)),
                                      true)) ||
        ...);
  };
  // The records' type information is one object each in the program, so
  // comparing addresses finds the member without comparing names.
  if (!dispatch([](const std::type_info& a, const std::type_info& b) { return &a == &b; }) &&
      !dispatch([](const std::type_info& a, const std::type_info& b) { return a == b; })) {
    // Neither address nor name matched, so the record type is missing from this interface's
    // QV_IFACE list.
    Fatal("unexpected type " + TypeNameOf(t));
  }
  return wrote;
}

}  // namespace

#define QV_IFACE(I, ...)                                                      \
  template <>                                                                 \
  bool Iface<m::I>::Write(ExecutionContext& ec, const Context& ctx, Out& out, \
                          const Selections& sels, const m::I& value) {        \
    return Dispatch<m::I, __VA_ARGS__>(ec, ctx, out, sels, value);            \
  }

// These lists repeat, from the other side, the implementors in the object tables: a record that
// names Element there has to be listed here, or writing it as an Element is fatal. Since types are
// matched exactly, the order affects how many comparisons are made, not which member is chosen.
QV_IFACE(Element, m::Container, m::ElementList, m::ElementSelect, m::SliderElement, m::HTMLElement,
         m::Button, m::TextField, m::NumberField)
QV_IFACE(ElementGraphParent, m::Container, m::ElementList, m::ElementSelect)
QV_IFACE(ToolSessionEvent, m::ToolSessionElementAdded, m::ToolSessionElementRemoved,
         m::ToolSessionElementUpdated, m::ToolSessionActionTriggered)
QV_IFACE(BuildEvent, m::BuildEventSuccess, m::BuildEventFailure, m::BuildEventInfo)
QV_IFACE(OrganizationQueryResult, m::Organization, m::OrganizationNotFound)
QV_IFACE(OrganizationRenameResult, m::Organization, m::OrganizationNotFound,
         m::OrganizationRenameFailure)
QV_IFACE(OrganizationInvitationQueryResult, m::OrganizationInvitation, m::OrganizationNotFound,
         m::OrganizationInvitationNotFound)
QV_IFACE(OrganizationInvitationCreateResult, m::OrganizationInvitation, m::OrganizationNotFound,
         m::InvalidEmail, m::OrganizationMemberExists)
QV_IFACE(OrganizationInvitationAcceptResult, m::Organization, m::OrganizationNotFound)
QV_IFACE(ToolDeleteResult, m::ToolDeleteSuccess, m::ToolDeleteFailure)

#undef QV_IFACE

// ---------------------------------------------------------------------------

const ObjectType* FindObjectType(std::string_view type_name) {
  // The index is built at the first call and never freed. Its keys are the tables' schema names,
  // so buildConfiguration is found and BuildConfiguration is not. The keys can be views because
  // the tables are never deleted.
  static const auto* types = [] {
    auto* map = new std::map<std::string_view, const ObjectType*, std::less<>>;
// QV_RECORDS applies this to its record types; one that it leaves out is unknown to
// FindObjectType, and so to KindOf.
#define QV_ADD(R) map->emplace(Obj<m::R>::type().name, &Obj<m::R>::type());
    QV_RECORDS(QV_ADD)
#undef QV_ADD
    return map;
  }();
  auto it = types->find(type_name);
  return it == types->end() ? nullptr : it->second;
}

// Classifies a schema type name. Scalars, enums, interfaces and unions are fixed lists that have
// to follow the schema by hand, while object names come from the tables. A name found in neither
// gives kUnknown.
TypeKind KindOf(std::string_view name) {
  static constexpr std::string_view kScalars[] = {"ID",  "String", "Float", "Boolean",
                                                  "Int", "Time",   "Upload"};
  static constexpr std::string_view kEnums[] = {"Role", "AuthRole", "ToolHashType"};
  static constexpr std::string_view kInterfaces[] = {"Element", "ElementGraphParent"};
  static constexpr std::string_view kUnions[] = {"ToolSessionEvent",
                                                 "BuildEvent",
                                                 "OrganizationInvitationAcceptResult",
                                                 "OrganizationInvitationCreateResult",
                                                 "OrganizationInvitationQueryResult",
                                                 "OrganizationQueryResult",
                                                 "OrganizationRenameResult",
                                                 "ToolDeleteResult"};
  auto in = [&](std::span<const std::string_view> list) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  if (in(kScalars)) return TypeKind::kScalar;
  if (in(kEnums)) return TypeKind::kEnum;
  if (in(kInterfaces)) return TypeKind::kInterface;
  if (in(kUnions)) return TypeKind::kUnion;
  if (FindObjectType(name) != nullptr) return TypeKind::kObject;
  return TypeKind::kUnknown;
}

// Builds the context for a field selected under this one, which works only when this field's type
// is an object. An interface gets an error of its own; unions, scalars, enums and unknown names
// share the default one.
Result<std::shared_ptr<FieldContext>> FieldContext::Child(const Context&,
                                                          const CollectedField& child) const {
  switch (KindOf(result_type)) {
    case TypeKind::kInterface:
      return base::Fail("FieldContext.Child cannot be called on type INTERFACE");
    case TypeKind::kObject: {
      // KindOf answers kObject only after FindObjectType has found the name, so this pointer is
      // not null.
      const ObjectType& type = *FindObjectType(result_type);
      const FieldSpec* spec = type.Find(child.name());
      if (spec == nullptr) {
        std::string q = base::Quote(child.name());
        return base::Fail("no field named " + q + " was found under type " +
                          std::string(type.name));
      }
      // The child keeps this as a plain parent pointer and the address of the collected field. The
      // shared_ptr owns neither, so both must outlive it. Its position is 0 whatever the field's
      // place among its siblings.
      auto fc = std::make_shared<FieldContext>();
      InitFieldContext(*fc, this, type, *spec, child, 0);
      return fc;
    }
    default:
      return base::Fail("field of type " + std::string(result_type) +
                        " does not have child fields");
  }
}

// ---------------------------------------------------------------------------

void InitFieldContext(FieldContext& fc, const PathNode* parent, const ObjectType& type,
                      const FieldSpec& spec, const CollectedField& field, uint32_t position) {
  // parent and field are kept by address, so the context must not outlive them. The key is the
  // alias, as in the response: a field selected as a: name has the key a.
  fc.parent = parent;
  fc.key = field.alias();
  fc.position = position;
  fc.object = type.name;
  fc.field = &field;
  fc.result_type = spec.type.name;
}

// Writes one field's value, without its key, and tells whether the value is other than null. False
// is no error for a nullable field; WriteObject weighs it against the field's type. The value
// comes straight from the record or through the middleware, and a failure in the guarded part
// turns it into null.
bool ResolveField(ExecutionContext& ec, const Context& ctx, Out& out, const ObjectType& type,
                  const FieldSpec& spec, const CollectedField& field, uint32_t position,
                  const void* record) {
  // Lives on this stack frame, and current refers to it, so neither may be kept after the call
  // returns.
  FieldContext fc;
  InitFieldContext(fc, ctx.node(), type, spec, field, position);
  Context current = ctx.With(&fc);
  const size_t start = out.buf.size();
  bool nonnull = false;
  // Both paths end here when there is no value, and nonnull stays false. For the nullable status
  // of Job that means null and no error; for its non-null id there is an error as well, and
  // WriteObject then gives up the whole Job.
  auto no_value = [&] {
    if (spec.type.non_null) NullError(ec, current, kMustNotBeNull);
    out.buf += "null";
  };
  bool ok = Guard(ec, current, [&] {
    // With no directives on the field and no field middleware in the library, the value need not
    // pass through std::any and is written straight from the record.
    const bool direct = field.field->directives.empty() &&
                        (ec.op->library == nullptr || !ec.op->library->field_middleware);
    if (direct) {
      if (!spec.has_value(record)) return no_value();
      nonnull = spec.write(ec, current, out, field.selections, record, spec.type);
      return;
    }
    std::any parent(record);
    std::optional<std::any> value =
        ec.FieldMiddleware(current, parent, [&](const Context& c) -> Result<std::any> {
          // Writing and error reports after this use the context the middleware passed on, not the
          // one made above.
          current = c;
          return spec.get(record);
        });
    if (!value) return no_value();
    // Set before the value is written, so the result is in place while nested selections are
    // handled. The direct path does not set it.
    fc.result = *value;
    nonnull = spec.write_any(ec, current, out, field.selections, *value, spec.type);
  });
  // The guarded code may have left part of a value in the buffer. NullFrom gets the offset where
  // the value began, so that no fragment of it stays in the response.
  if (!ok) {
    out.NullFrom(start);
    return false;
  }
  return nonnull;
}

namespace {

// An object type's collected fields under one selection, with their specs
// and their keys as JSON.
struct ObjectPlan {
  // One key of the response. Its text is quoted and given its colon once, so an alias a becomes
  // the four bytes "a": ready to append.
  struct Entry {
    CollectedField field;
    std::string key;                  // "alias":
    const FieldSpec* spec = nullptr;  // none for __typename
  };
  std::vector<Entry> fields;
  std::string type_name;  // as a JSON string
};

// Collects the fields that apply to this type and looks each one up once, so WriteObject searches
// no names while it writes. The plan is returned without its type; WriteObject casts it back, so
// both must agree on ObjectPlan.
std::shared_ptr<const void> MakePlan(ExecutionContext& ec, const Selections& sels,
                                     const ObjectType& type) {
  auto plan = std::make_shared<ObjectPlan>();
  AppendQuoted(plan->type_name, type.name);
  // implementors names the type together with its interfaces and unions, so for a Button a
  // fragment on Element applies as well as one on Button.
  for (CollectedField& f : ec.Collect(sels, type.implementors)) {
    ObjectPlan::Entry e;
    AppendQuoted(e.key, f.alias());
    e.key += ':';
    // __typename belongs to no table, so its spec stays null, which is how WriteObject recognises
    // it. Other names must be found, since a null spec left for them would print the type name as
    // their value.
    if (f.name() != "__typename") {
      e.spec = type.Find(f.name());
      if (e.spec == nullptr) Fatal("unknown field " + base::Quote(f.name()));
    }
    // Moved last, because the alias and the name are read from f above.
    e.field = std::move(f);
    plan->fields.push_back(std::move(e));
  }
  return plan;
}

}  // namespace

// Writes record as a JSON object and returns false if null was written in its place. record must
// point to a complete object of the record type that type describes; the pointer is untyped, so
// nothing here can check it.
bool WriteObject(ExecutionContext& ec, const Context& ctx, Out& out, const Selections& sels,
                 const ObjectType& type, const void* record) {
  // The plan is asked for by selection set and type together, because the same selections on an
  // Element give different fields for a Button and a TextField.
  const auto& plan = *static_cast<const ObjectPlan*>(
      ec.Plan(sels, &type, [&] { return MakePlan(ec, sels, type); }));
  // Marks the opening brace, so NullFrom covers the whole object and not only its fields.
  const size_t start = out.buf.size();
  bool invalid = false;
  out.buf += '{';
  for (size_t i = 0; i < plan.fields.size(); ++i) {
    const ObjectPlan::Entry& e = plan.fields[i];
    if (i > 0) out.buf += ',';
    out.buf += e.key;
    if (e.spec == nullptr) {
      out.buf += plan.type_name;
      continue;
    }
    // A null matters only in a non-null field. The loop goes on after one, so errors of later
    // siblings are still reported although the object is already lost.
    if (!ResolveField(ec, ctx, out, type, *e.spec, e.field, static_cast<uint32_t>(i), record) &&
        e.spec->type.non_null) {
      invalid = true;
    }
  }
  out.buf += '}';
  // A null in a non-null field makes the whole object null. Under a Job, a missing fullName turns
  // its User into null; user is non-null as well, so the Job is given up next, and so on up to a
  // nullable place.
  if (invalid) {
    out.NullFrom(start);
    return false;
  }
  return true;
}

}  // namespace quorvel::graphql
