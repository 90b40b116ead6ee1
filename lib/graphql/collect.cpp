/*
 * Flattens a selection set into the fields it yields for one object type. CollectFields runs a
 * Collector, which walks the selections in document order and recurses into fragments, appending
 * to one shared list, so a key found again at whatever depth lands in its first entry. Directives
 * are tested before type conditions. The deferred state and its label pass down the recursion as
 * parameters, so they end with the fragment that set them.
 */
#include "graphql/collect.h"

#include <algorithm>

namespace gqlserver {

namespace {

// Gives absent when the argument is missing or does not resolve to a boolean, so the caller picks
// the fallback: false for @skip, true for @include and @defer.
bool IfArgument(const Directive& dir, const Variables& variables, bool absent) {
  const Argument* arg = dir.GetArgument("if");
  if (!arg) return absent;
  RawValue v = ValueOf(*arg->value, variables);
  return v.kind == RawValue::Kind::kBool ? v.boolean : absent;
}

// The label of an active @defer among `directives`.
bool Deferral(DirectiveList directives, const Variables& variables, std::string_view* label) {
  const Directive* dir = FindDirective(directives, "defer");
  if (!dir || !IfArgument(*dir, variables, true)) return false;
  // The label is written only once the @defer is known to be active; otherwise the label the
  // caller inherited stays. A label that is not a string literal becomes empty.
  const Argument* arg = dir->GetArgument("label");
  *label =
      arg && (arg->value->kind == ValueKind::kString || arg->value->kind == ValueKind::kBlockString)
          ? arg->value->raw
          : std::string_view();
  return true;
}

bool Applies(std::string_view type_condition, std::span<const std::string_view> satisfies) {
  return type_condition.empty() ||
         std::find(satisfies.begin(), satisfies.end(), type_condition) != satisfies.end();
}

struct Collector {
  std::span<const std::string_view> satisfies;
  const Variables& variables;
  std::vector<CollectedField> out;
  std::vector<const FragmentDefinition*> visited;

  void Collect(std::span<const Selection* const> selections, bool deferred,
               std::string_view label) {
    for (const Selection* sel : selections) {
      switch (sel->kind) {
        case SelectionKind::kField: {
          auto* field = static_cast<const Field*>(sel);
          if (!ShouldIncludeNode(field->directives, variables)) continue;
          CollectedField* slot = nullptr;
          for (CollectedField& f : out) {
            if (f.field->alias == field->alias) {
              slot = &f;
              break;
            }
          }
          if (!slot) {
            out.push_back(CollectedField{field, {}, deferred, label});
            slot = &out.back();
          }
          slot->selections.insert(slot->selections.end(), field->selection_set.begin(),
                                  field->selection_set.end());
          break;
        }
        case SelectionKind::kInlineFragment: {
          auto* frag = static_cast<const InlineFragment*>(sel);
          if (!ShouldIncludeNode(frag->directives, variables)) continue;
          if (!Applies(frag->type_condition, satisfies)) continue;
          std::string_view inner_label = label;
          // Deferral has to stand left of the ||: with deferred first, a fragment inside a
          // deferred one would skip the call and keep the outer label.
          bool inner = Deferral(frag->directives, variables, &inner_label) || deferred;
          Collect(frag->selection_set, inner, inner_label);
          break;
        }
        case SelectionKind::kFragmentSpread: {
          auto* spread = static_cast<const FragmentSpread*>(sel);
          if (!ShouldIncludeNode(spread->directives, variables)) continue;
          const FragmentDefinition* frag = spread->fragment;
          if (!frag) continue;
          // A spread dropped by its directives never gets here, so it does not use up the
          // fragment's one merge. Since the mark is set before the recursion, a fragment that
          // spreads itself also ends here.
          if (std::find(visited.begin(), visited.end(), frag) != visited.end()) continue;
          if (!Applies(frag->type_condition, satisfies)) continue;
          std::string_view inner_label = label;
          bool inner = Deferral(spread->directives, variables, &inner_label) || deferred;
          // A fragment is merged once per selection set, as the standard says.
          visited.push_back(frag);
          Collect(frag->selection_set, inner, inner_label);
          break;
        }
      }
    }
  }
};

}  // namespace

bool ShouldIncludeNode(DirectiveList directives, const Variables& variables) {
  for (const Directive& dir : directives) {
    if (dir.name == "skip" && IfArgument(dir, variables, false)) return false;
    if (dir.name == "include" && !IfArgument(dir, variables, true)) return false;
  }
  return true;
}

std::vector<CollectedField> CollectFields(std::span<const Selection* const> selections,
                                          std::span<const std::string_view> satisfies,
                                          const Variables& variables) {
  Collector c{satisfies, variables, {}, {}};
  c.Collect(selections, false, {});
  // A member is not moved implicitly on return, so without std::move the vector would be copied.
  return std::move(c.out);
}

}  // namespace gqlserver
