// Field collection: the fields a selection set selects on an object, after
// fragments, @skip and @include, merged by response key.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "graphql/ast.h"
#include "graphql/value.h"

namespace gqlserver {

struct CollectedField {
  // The first field with this response key; its position is the key's.
  const Field* field = nullptr;
  // The sub-selections of every field with this key, in document order.
  std::vector<const Selection*> selections;
  // Set when the first field with this key came through a fragment under an
  // active @defer; label is that directive's label (empty when none).
  bool deferred = false;
  std::string_view label;

  std::string_view alias() const { return field->alias; }
  std::string_view name() const { return field->name; }
};

// Collects `selections` for an object whose type is one of `satisfies` (the
// object type's name followed by its interfaces and unions): fields in
// order of first appearance; inline fragments and spreads whose type
// condition is in `satisfies` (or that have none) are merged in; @skip and
// @include are applied with `variables`. Fragment spreads must have been
// resolved by validation.
std::vector<CollectedField> CollectFields(std::span<const Selection* const> selections,
                                          std::span<const std::string_view> satisfies,
                                          const Variables& variables);

// Whether @skip and @include on `directives` let the node through.
bool ShouldIncludeNode(DirectiveList directives, const Variables& variables);

}  // namespace gqlserver
