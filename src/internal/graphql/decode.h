// Decoding of root-field arguments and input objects from request values.
#pragma once

#include <any>
#include <span>
#include <string_view>
#include <vector>

#include "internal/graphql/execution.h"
#include "internal/graphql/scalars.h"

namespace quorvel::graphql {

using Args = std::vector<std::pair<std::string_view, std::any>>;

// One argument: its name, its decoder and the value it has when not given.
struct ArgDef {
  std::string_view name;
  Decoded<std::any> (*decode)(const Context& ctx, const model::Value& v);
  std::any (*zero)();
};

// Decodes the arguments the request gives, in the defs' order, each under a
// path element of its name. The first error ends the decoding.
// `raw` is the field's raw argument map (an object).
Decoded<Args> DecodeArgs(const Context& ctx, std::span<const ArgDef> defs,
                         const model::Value& raw);

// Argument defs by the argument's schema type.
ArgDef IDArg(std::string_view name);
ArgDef StringArg(std::string_view name);
ArgDef OptionalIDArg(std::string_view name);
ArgDef OptionalStringArg(std::string_view name);
ArgDef UploadArg(std::string_view name);
ArgDef ToolHashTypeArg(std::string_view name);
ArgDef ElementInputArg(std::string_view name);
ArgDef ElementSelectInputArg(std::string_view name);
ArgDef OptionalListElementInputArg(std::string_view name);
ArgDef NewOrganizationArg(std::string_view name);
ArgDef NewToolArg(std::string_view name);
ArgDef OptionalOrganizationInvitationInputArg(std::string_view name);

// The input decoders, as the server's input-decoder registry holds them.
Decoded<model::ElementInput> UnmarshalInputElementInput(const Context& ctx, const model::Value& v);
Decoded<model::ElementSelectInput> UnmarshalInputElementSelectInput(const Context& ctx,
                                                                    const model::Value& v);
Decoded<model::ListElementInput> UnmarshalInputListElementInput(const Context& ctx,
                                                                const model::Value& v);
Decoded<model::NewOrganization> UnmarshalInputNewOrganization(const Context& ctx,
                                                              const model::Value& v);
Decoded<model::NewTool> UnmarshalInputNewTool(const Context& ctx, const model::Value& v);
Decoded<model::OrganizationInvitationInput> UnmarshalInputOrganizationInvitationInput(
    const Context& ctx, const model::Value& v);

// An enum of the schema from a request value, its error at the current path.
template <typename E>
Decoded<E> UnmarshalEnum(const Context& ctx, const model::Value& v) {
  E e;
  if (base::Error err = e.UnmarshalGQL(v)) return std::unexpected(ErrorAt(ctx, err));
  return e;
}

}  // namespace quorvel::graphql
