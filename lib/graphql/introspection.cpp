/*
 * Answers __schema and __type by writing JSON straight into the output string while walking the
 * schema. WriteIntrospection picks the starting point, and the object writers of Introspector then
 * call one another through Object, which goes over the selected fields and hands each to a
 * callback, and ListOf, which does the same for list items. Every nested object uses the
 * selections of the field that led to it, so the depth follows the query and cycles between types
 * do no harm. IntrospectionJSON wraps this for callers that have no running operation context.
 */
#include "graphql/introspection.h"

#include <functional>

#include "graphql/json.h"
#include "graphql/operation.h"

namespace gqlserver {

namespace {

// A __Type: a named type, or a list or non-null wrapper of a type reference.
struct IntrospectedType {
  // The code here sets either `def` or `type`; TypeObject looks at `type` first and finds the
  // definition from its name.
  const Definition* def = nullptr;  // named type
  const Type* type = nullptr;       // a reference (may be a wrapper)
  bool nullable_view = false;       // `type` without its non-null mark
};

// Writes the value of one field of an introspection object.
using FieldFn = std::function<void(std::string_view name, const CollectedField&, const Context&)>;

// Lives for one call and owns nothing: the output string, the callback and the operation must
// outlive it. The methods can be const because they write through a reference.
class Introspector {
 public:
  Introspector(const Context& ctx, std::string& out, const std::function<void()>& wrote)
      : op_(*ctx.operation()), schema_(op_.schema()), out_(out), wrote_(wrote) {}

  // An object of introspection type `type_name` for `selections`.
  void Object(const Context& ctx, std::string_view type_name,
              std::span<const Selection* const> selections, const FieldFn& fn) const {
    // `type_name` must be a type of the schema, since *def is used at once.
    const Definition* def = schema_.GetType(type_name);
    std::vector<CollectedField> fields = op_.Collect(selections, *def);
    out_ += '{';
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out_ += ',';
      // The key is the alias, while the choice of value below goes by the field's name, so one
      // field can appear twice under two aliases.
      AppendJsonString(out_, fields[i].alias());
      out_ += ':';
      // The path node lives on the stack for this one field and links to its parent, so `fn` may
      // not keep the context it is given. A field has a name and index -1; ListOf makes nodes with
      // an index and no name.
      PathNode node{ctx.node(), fields[i].alias(), -1, static_cast<uint32_t>(i)};
      Context fctx = ctx.With(&node);
      std::string_view name = fields[i].name();
      // Answered here for every object, so the callbacks need no case for it.
      if (name == "__typename") {
        String(type_name);
      } else {
        fn(name, fields[i], fctx);
      }
      // Comes after the value is complete and before the next comma or closing brace.
      Wrote();
    }
    out_ += '}';
  }

  // Takes a vector, so callers with a span or a filtered set build one first. An empty vector
  // gives [], not null.
  template <typename T, typename F>
  void ListOf(const Context& ctx, const std::vector<T>& items, F each) const {
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_ += ',';
      PathNode node{ctx.node(), {}, static_cast<int64_t>(i), static_cast<uint32_t>(i)};
      each(items[i], ctx.With(&node));
      Wrote();
    }
    out_ += ']';
  }

  // These writers return void, so a callback can write its value and leave in one return
  // statement.
  void Null() const { out_ += "null"; }
  void String(std::string_view s) const { AppendJsonString(out_, s); }
  void Bool(bool b) const { out_ += b ? "true" : "false"; }

  // Finds the field's definition on the introspection type `object`, because ArgumentValues needs
  // the declared arguments next to those in the query. A missing, null or non-boolean value counts
  // as false, as does a field that is not found.
  bool IncludeDeprecated(const CollectedField& cf, std::string_view object) const {
    const Definition* def = schema_.GetType(object);
    const FieldDefinition* fd = def ? def->GetField(cf.name()) : nullptr;
    if (!fd) return false;
    RawValue args = ArgumentValues(cf.field->arguments, fd->arguments, op_.variables);
    const RawValue* v = args.Get("includeDeprecated");
    return v && v->kind == RawValue::Kind::kBool && v->boolean;
  }

  // An empty text is written as null, so an empty description looks the same as none.
  void OptString(std::string_view s) const { s.empty() ? Null() : String(s); }

  // isDeprecated and deprecationReason from @deprecated.
  static const gqlserver::Directive* Deprecated(DirectiveList directives) {
    return FindDirective(directives, "deprecated");
  }
  // Null without @deprecated or when its reason is a literal null; the given text when there is
  // one; the fixed text when the argument is left out.
  void Reason(DirectiveList directives) const {
    const gqlserver::Directive* d = Deprecated(directives);
    if (!d) return Null();
    const Argument* reason = d->GetArgument("reason");
    if (reason && reason->value && reason->value->kind == ValueKind::kNull) return Null();
    String(reason && reason->value ? std::string_view(reason->value->raw) : "No longer supported");
  }

  // Here `cf` is the __schema field and `f` the field inside it being written; the nested writers
  // get `f`, whose selections apply one level down.
  void SchemaObject(const Context& ctx, const CollectedField& cf) const {
    return Object(ctx, "__Schema", cf.selections,
                  [&](std::string_view name, const CollectedField& f, const Context& c) {
                    if (name == "description") return OptString(schema_.description());
                    if (name == "types") {
                      return ListOf(c, schema_.Types(),
                                    [&](const Definition* d, const Context& ic) {
                                      return TypeObject(ic, IntrospectedType{d}, f);
                                    });
                    }
                    if (name == "queryType") return NamedOrNull(c, schema_.query(), f);
                    if (name == "mutationType") return NamedOrNull(c, schema_.mutation(), f);
                    if (name == "subscriptionType")
                      return NamedOrNull(c, schema_.subscription(), f);
                    if (name == "directives") {
                      return ListOf(c, schema_.Directives(),
                                    [&](const DirectiveDefinition* d, const Context& ic) {
                                      return DirectiveObject(ic, *d, f);
                                    });
                    }
                    // The key and colon are already in the output, so a name not handled above
                    // still has to write some value to keep the JSON well formed.
                    return Null();
                  });
  }

  // For a root operation type the schema may lack: without a mutation type, for example,
  // mutationType is null.
  void NamedOrNull(const Context& ctx, const Definition* def, const CollectedField& cf) const {
    return def ? TypeObject(ctx, IntrospectedType{def}, cf) : Null();
  }

  // Shows one layer of a type reference; each ofType peels off the next. For [String!]! the layers
  // are NON_NULL, LIST, NON_NULL and then the definition of String.
  void TypeObject(const Context& ctx, IntrospectedType ref, const CollectedField& cf) const {
    enum class Kind { kNonNull, kList, kNamed } kind = Kind::kNamed;
    const Definition* def = ref.def;
    if (ref.type) {
      // Tested before the list, as one Type node carries both its non-null mark and its list
      // nature. nullable_view skips the mark the second time the same node is shown.
      if (ref.type->non_null && !ref.nullable_view) {
        kind = Kind::kNonNull;
      } else if (ref.type->IsList()) {
        kind = Kind::kList;
      } else {
        // May find nothing; the fields below then give null instead of using `def`.
        def = schema_.GetType(ref.type->name);
      }
    }
    return Object(
        ctx, "__Type", cf.selections,
        [&](std::string_view name, const CollectedField& f, const Context& c) {
          if (name == "kind") {
            if (kind == Kind::kNonNull) return String("NON_NULL");
            if (kind == Kind::kList) return String("LIST");
            return def ? String(DefinitionKindName(def->kind)) : Null();
          }
          if (name == "ofType") {
            // The same node again with its mark hidden; without that flag ofType would give
            // NON_NULL at every level.
            if (kind == Kind::kNonNull)
              return TypeObject(c, IntrospectedType{nullptr, ref.type, true}, f);
            if (kind == Kind::kList)
              return TypeObject(c, IntrospectedType{nullptr, ref.type->elem}, f);
            return Null();
          }
          // From here on `def` is set and the type is a named one. Wrappers have only kind and
          // ofType, so those two come before this test.
          if (kind != Kind::kNamed || !def) return Null();
          if (name == "name") return String(def->name);
          if (name == "description") return OptString(def->description);
          if (name == "specifiedByURL") {
            const gqlserver::Directive* d = FindDirective(def->directives, "specifiedBy");
            const Argument* url = d ? d->GetArgument("url") : nullptr;
            return url && url->value ? String(url->value->raw) : Null();
          }
          if (name == "isOneOf") {
            // Null for other kinds, but false for an input object without the directive.
            if (def->kind != DefinitionKind::kInputObject) return Null();
            return Bool(FindDirective(def->directives, "oneOf") != nullptr);
          }
          if (name == "fields") {
            if (def->kind != DefinitionKind::kObject && def->kind != DefinitionKind::kInterface) {
              return Null();
            }
            // The argument belongs to the `fields` field itself, so it is read from `f` and looked
            // up on __Type.
            bool all = IncludeDeprecated(f, "__Type");
            std::vector<const FieldDefinition*> shown;
            for (const FieldDefinition* fd : def->fields) {
              // Names that start with two underscores are reserved for introspection, so such
              // fields are not listed.
              if (fd->name.starts_with("__")) continue;
              if (all || !Deprecated(fd->directives)) shown.push_back(fd);
            }
            return ListOf(c, shown, [&](const FieldDefinition* fd, const Context& ic) {
              return FieldObject(ic, *fd, f);
            });
          }
          if (name == "interfaces") {
            if (def->kind != DefinitionKind::kObject && def->kind != DefinitionKind::kInterface) {
              return Null();
            }
            std::vector<const Definition*> ifaces;
            for (std::string_view n : def->interfaces) {
              // A name without a definition in the schema is left out, so the items passed on are
              // never null.
              if (const Definition* d = schema_.GetType(n)) ifaces.push_back(d);
            }
            return ListOf(c, ifaces, [&](const Definition* d, const Context& ic) {
              return TypeObject(ic, IntrospectedType{d}, f);
            });
          }
          if (name == "possibleTypes") {
            // An object type gives null here, while an interface or union without possible types
            // gives an empty list.
            if (!def->IsAbstract()) return Null();
            auto span = schema_.GetPossibleTypes(def);
            std::vector<const Definition*> types(span.begin(), span.end());
            return ListOf(c, types, [&](const Definition* d, const Context& ic) {
              return TypeObject(ic, IntrospectedType{d}, f);
            });
          }
          if (name == "enumValues") {
            if (def->kind != DefinitionKind::kEnum) return Null();
            bool all = IncludeDeprecated(f, "__Type");
            std::vector<const EnumValueDefinition*> shown;
            for (const EnumValueDefinition* ev : def->enum_values) {
              if (all || !Deprecated(ev->directives)) shown.push_back(ev);
            }
            return ListOf(c, shown, [&](const EnumValueDefinition* ev, const Context& ic) {
              return EnumValueObject(ic, *ev, f);
            });
          }
          if (name == "inputFields") {
            if (def->kind != DefinitionKind::kInputObject) return Null();
            // The flag is worked out here because InputValueList also serves the args of fields
            // and directives, where it is declared on another type.
            return InputValueList(c, def->input_fields, IncludeDeprecated(f, "__Type"), f);
          }
          return Null();
        });
  }

  void InputValueList(const Context& ctx, List<InputValueDefinition> values, bool all,
                      const CollectedField& cf) const {
    // Filtered before writing, since ListOf puts a comma before each item but the first and cannot
    // skip one.
    std::vector<const InputValueDefinition*> shown;
    for (const InputValueDefinition* iv : values) {
      if (all || !Deprecated(iv->directives)) shown.push_back(iv);
    }
    return ListOf(ctx, shown, [&](const InputValueDefinition* iv, const Context& ic) {
      return InputValueObject(ic, *iv, cf);
    });
  }

  void FieldObject(const Context& ctx, const FieldDefinition& fd, const CollectedField& cf) const {
    return Object(ctx, "__Field", cf.selections,
                  [&](std::string_view name, const CollectedField& f, const Context& c) {
                    if (name == "name") return String(fd.name);
                    if (name == "description") return OptString(fd.description);
                    if (name == "args") {
                      // The args field is declared on __Field, so its includeDeprecated is looked
                      // up there.
                      return InputValueList(c, fd.arguments, IncludeDeprecated(f, "__Field"), f);
                    }
                    if (name == "type") return TypeObject(c, IntrospectedType{nullptr, fd.type}, f);
                    // Deprecated returns a pointer, which turns into true when the directive is
                    // present.
                    if (name == "isDeprecated") return Bool(Deprecated(fd.directives));
                    if (name == "deprecationReason") return Reason(fd.directives);
                    return Null();
                  });
  }

  void InputValueObject(const Context& ctx, const InputValueDefinition& iv,
                        const CollectedField& cf) const {
    return Object(ctx, "__InputValue", cf.selections,
                  [&](std::string_view name, const CollectedField& f, const Context& c) {
                    if (name == "name") return String(iv.name);
                    if (name == "description") return OptString(iv.description);
                    if (name == "type") return TypeObject(c, IntrospectedType{nullptr, iv.type}, f);
                    if (name == "defaultValue") {
                      // Goes out as a JSON string holding the text of the value, not as a JSON
                      // value of its own; without a default it is null.
                      return iv.default_value ? String(iv.default_value->String()) : Null();
                    }
                    if (name == "isDeprecated") return Bool(Deprecated(iv.directives));
                    if (name == "deprecationReason") return Reason(iv.directives);
                    return Null();
                  });
  }

  void EnumValueObject(const Context& ctx, const EnumValueDefinition& ev,
                       const CollectedField& cf) const {
    // All fields of an enum value are plain values, so the callback needs neither the field nor
    // its context.
    return Object(ctx, "__EnumValue", cf.selections,
                  [&](std::string_view name, const CollectedField&, const Context&) {
                    if (name == "name") return String(ev.name);
                    if (name == "description") return OptString(ev.description);
                    if (name == "isDeprecated") return Bool(Deprecated(ev.directives));
                    if (name == "deprecationReason") return Reason(ev.directives);
                    return Null();
                  });
  }

  void DirectiveObject(const Context& ctx, const DirectiveDefinition& dd,
                       const CollectedField& cf) const {
    return Object(ctx, "__Directive", cf.selections,
                  [&](std::string_view name, const CollectedField& f, const Context& c) {
                    if (name == "name") return String(dd.name);
                    if (name == "description") return OptString(dd.description);
                    if (name == "isRepeatable") return Bool(dd.repeatable);
                    if (name == "locations") {
                      std::vector<DirectiveLocation> locs(dd.locations.begin(), dd.locations.end());
                      // The items are plain strings, so the item context goes unused.
                      return ListOf(c, locs, [&](DirectiveLocation l, const Context&) {
                        return String(DirectiveLocationName(l));
                      });
                    }
                    if (name == "args") {
                      return InputValueList(c, dd.arguments, IncludeDeprecated(f, "__Directive"),
                                            f);
                    }
                    return Null();
                  });
  }

 private:
  // Has to stay before schema_: members are initialized in the order declared, and schema_ is
  // taken from op_.
  const OperationContext& op_;
  const gqlserver::Schema& schema_;
  std::string& out_;
  const std::function<void()>& wrote_;

  void Wrote() const {
    // An empty function means that nobody asked to be told.
    if (wrote_) wrote_();
  }
};

}  // namespace

// Any field not named __schema is handled as __type. False means that null was written because
// `name` gave no type; `out` has a complete value either way.
bool WriteIntrospection(const Context& ctx, const CollectedField& field, std::string& out,
                        const std::function<void()>& wrote) {
  Introspector in(ctx, out, wrote);
  if (field.name() == "__schema") {
    in.SchemaObject(ctx, field);
    return true;
  }
  RawValue args =
      ArgumentValues(field.field->arguments, TypeField()->arguments, ctx.operation()->variables);
  // A missing argument, one that is not a string and an unknown name all end as a null `def`.
  const RawValue* name = args.Get("name");
  const Definition* def = name != nullptr && name->kind == RawValue::Kind::kString
                              ? ctx.operation()->schema().GetType(name->text)
                              : nullptr;
  if (def == nullptr) {
    in.Null();
    return false;
  }
  in.NamedOrNull(ctx, def, field);
  return true;
}

std::string IntrospectionJSON(std::shared_ptr<const Document> document,
                              const OperationDefinition* operation, const Variables& variables,
                              const CollectedField& field, ResponseContext& errors) {
  // A context made for this one field. It shares ownership of the document, so the syntax tree
  // stays alive while the text is written.
  OperationContext op;
  op.document = std::move(document);
  op.operation = operation;
  op.variables = variables;
  Context ctx = Context::Of({}, &op, &errors);
  // The field is the root of its path, so its node has no parent. Both it and `op` end with this
  // call; only the text goes out.
  PathNode node{nullptr, field.alias()};
  std::string out;
  WriteIntrospection(ctx.With(&node), field, out);
  return out;
}

}  // namespace gqlserver
