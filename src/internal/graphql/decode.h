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
struct ArgSpec {
  std::string_view name;
  Decoded<std::any> (*decode)(const Context& ctx, const model::Value& v);
  std::any (*zero)();
};

// Decodes the arguments the request gives, in the specs' order, each under a
// path element of its name. The first error ends the decoding.
// `raw` is the field's raw argument map (an object).
Decoded<Args> DecodeArgs(const Context& ctx, std::span<const ArgSpec> specs,
                         const model::Value& raw);

// Argument specs by the argument's schema type.
ArgSpec IDArg(std::string_view name);
ArgSpec StringArg(std::string_view name);
ArgSpec OptionalIDArg(std::string_view name);
ArgSpec OptionalStringArg(std::string_view name);
ArgSpec UploadArg(std::string_view name);
ArgSpec ToolHashTypeArg(std::string_view name);
ArgSpec ElementInputArg(std::string_view name);
ArgSpec ElementSelectInputArg(std::string_view name);
ArgSpec OptionalListElementInputArg(std::string_view name);
ArgSpec NewOrganizationArg(std::string_view name);
ArgSpec NewToolArg(std::string_view name);
ArgSpec OptionalOrganizationInvitationInputArg(std::string_view name);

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
