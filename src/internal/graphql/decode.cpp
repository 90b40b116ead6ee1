#include "internal/graphql/decode.h"

#include "internal/graphql/marshal.h"

namespace quorvel::graphql {

namespace m = model;
using m::Value;

Decoded<Args> DecodeArgs(const Context& ctx, std::span<const ArgDef> defs, const Value& raw) {
  Args args;
  args.reserve(defs.size());
  for (const ArgDef& def : defs) {
    const Value* given = raw.Get(def.name);
    if (given == nullptr) {
      args.emplace_back(def.name, def.zero());
      continue;
    }
    PathNode node;
    node.parent = ctx.node();
    node.key = def.name;
    Decoded<std::any> v = def.decode(ctx.With(&node), *given);
    if (!v) return std::unexpected(std::move(v.error()));
    args.emplace_back(def.name, std::move(*v));
  }
  return args;
}

namespace {

// One key of an input object and how it fills the record.
template <typename R>
struct InputKey {
  std::string_view key;
  std::optional<FieldError> (*decode)(const Context& ctx, const Value& v, R& record);
};

template <typename R, auto kMember, auto kReader>
InputKey<R> Key(std::string_view key) {
  return {key, [](const Context& ctx, const Value& v, R& record) -> std::optional<FieldError> {
            auto r = kReader(ctx, v);
            if (!r) return std::move(r.error());
            record.*kMember = std::move(*r);
            return std::nullopt;
          }};
}

// Reads the keys in the input type's order; keys it does not declare are
// never looked at. Validation guarantees a map; anything else is fatal.
template <typename R>
Decoded<R> DecodeInput(const Context& ctx, const Value& v, std::string_view type,
                       std::initializer_list<InputKey<R>> keys) {
  if (v.kind != Value::Kind::kObject) {
    Fatal("cannot decode " + std::string(type) + " from " + std::string(model::TypeName(v)));
  }
  R record{};
  for (const InputKey<R>& k : keys) {
    const Value* given = v.Get(k.key);
    if (given == nullptr) continue;
    PathNode node;
    node.parent = ctx.node();
    node.key = k.key;
    if (auto err = k.decode(ctx.With(&node), *given, record)) return std::unexpected(*err);
  }
  return record;
}

template <auto kDecode>
Decoded<std::any> AsAny(const Context& ctx, const Value& v) {
  auto r = kDecode(ctx, v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::any(std::move(*r));
}

// An optional input object: null is an empty reference.
template <typename R, auto kDecode>
Decoded<std::any> OptionalInput(const Context& ctx, const Value& v) {
  if (v.IsNull()) return std::any(std::shared_ptr<R>());
  auto r = kDecode(ctx, v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::any(std::make_shared<R>(std::move(*r)));
}

template <typename T>
std::any Zero() {
  return std::any(T{});
}

template <typename T, auto kDecode>
ArgDef Arg(std::string_view name) {
  return {name, &AsAny<kDecode>, &Zero<T>};
}

}  // namespace

Decoded<m::ElementInput> UnmarshalInputElementInput(const Context& ctx, const Value& v) {
  using R = m::ElementInput;
  return DecodeInput<R>(ctx, v, "ElementInput",
                        {Key<R, &R::ElementID, UnmarshalID>("elementID"),
                         Key<R, &R::TextValue, UnmarshalOptionalString>("textValue"),
                         Key<R, &R::NumberValue, UnmarshalOptionalFloat>("numberValue"),
                         Key<R, &R::HTMLValue, UnmarshalOptionalString>("htmlValue"),
                         Key<R, &R::SliderValue, UnmarshalOptionalFloat>("sliderValue")});
}

Decoded<m::ElementSelectInput> UnmarshalInputElementSelectInput(const Context& ctx,
                                                                const Value& v) {
  using R = m::ElementSelectInput;
  return DecodeInput<R>(ctx, v, "ElementSelectInput",
                        {Key<R, &R::SelectElementID, UnmarshalID>("selectElementID"),
                         Key<R, &R::SelectedOptionID, UnmarshalID>("selectedOptionID")});
}

Decoded<m::ListElementInput> UnmarshalInputListElementInput(const Context& ctx, const Value& v) {
  using R = m::ListElementInput;
  return DecodeInput<R>(ctx, v, "ListElementInput",
                        {Key<R, &R::ListElementID, UnmarshalID>("listElementID")});
}

Decoded<m::NewOrganization> UnmarshalInputNewOrganization(const Context& ctx, const Value& v) {
  using R = m::NewOrganization;
  return DecodeInput<R>(ctx, v, "NewOrganization", {Key<R, &R::Name, UnmarshalString>("name")});
}

Decoded<m::NewTool> UnmarshalInputNewTool(const Context& ctx, const Value& v) {
  using R = m::NewTool;
  return DecodeInput<R>(ctx, v, "NewTool",
                        {Key<R, &R::UserID, UnmarshalID>("userId"),
                         Key<R, &R::Manifest, UnmarshalString>("manifest")});
}

Decoded<m::OrganizationInvitationInput> UnmarshalInputOrganizationInvitationInput(
    const Context& ctx, const Value& v) {
  using R = m::OrganizationInvitationInput;
  return DecodeInput<R>(ctx, v, "OrganizationInvitationInput",
                        {Key<R, &R::Role, UnmarshalEnum<m::Role>>("role"),
                         Key<R, &R::Email, UnmarshalString>("email")});
}

ArgDef IDArg(std::string_view name) { return Arg<std::string, UnmarshalID>(name); }
ArgDef StringArg(std::string_view name) { return Arg<std::string, UnmarshalString>(name); }
ArgDef OptionalIDArg(std::string_view name) {
  return Arg<std::optional<std::string>, UnmarshalOptionalID>(name);
}
ArgDef OptionalStringArg(std::string_view name) {
  return Arg<std::optional<std::string>, UnmarshalOptionalString>(name);
}
ArgDef UploadArg(std::string_view name) { return Arg<m::Upload, UnmarshalUpload>(name); }
ArgDef ToolHashTypeArg(std::string_view name) {
  return Arg<m::ToolHashType, UnmarshalEnum<m::ToolHashType>>(name);
}
ArgDef ElementInputArg(std::string_view name) {
  return Arg<m::ElementInput, UnmarshalInputElementInput>(name);
}
ArgDef ElementSelectInputArg(std::string_view name) {
  return Arg<m::ElementSelectInput, UnmarshalInputElementSelectInput>(name);
}
ArgDef NewOrganizationArg(std::string_view name) {
  return Arg<m::NewOrganization, UnmarshalInputNewOrganization>(name);
}
ArgDef NewToolArg(std::string_view name) { return Arg<m::NewTool, UnmarshalInputNewTool>(name); }
ArgDef OptionalListElementInputArg(std::string_view name) {
  return {name, &OptionalInput<m::ListElementInput, UnmarshalInputListElementInput>,
          &Zero<std::shared_ptr<m::ListElementInput>>};
}
ArgDef OptionalOrganizationInvitationInputArg(std::string_view name) {
  return {name,
          &OptionalInput<m::OrganizationInvitationInput, UnmarshalInputOrganizationInvitationInput>,
          &Zero<std::shared_ptr<m::OrganizationInvitationInput>>};
}

}  // namespace quorvel::graphql
