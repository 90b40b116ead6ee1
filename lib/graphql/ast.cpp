/*
 * Builds and queries the syntax tree: arena memory for nodes, name lookups over their lists, and
 * conversion of types, values and enumerators to text. Arena::Allocate tries the current block and
 * comes to AllocateBlock when the request does not fit, so returned memory stays where it is until
 * the arena goes. Value::String goes through AppendValue, which recurses into lists and objects
 * and sends strings to AppendQuoted. Lookups scan in list order, give the first match and return
 * null when there is none.
 */
#include "graphql/ast.h"

#include <array>
#include <cstring>

namespace gqlserver {

namespace {
// Small documents (most requests) fit in the first block.
constexpr size_t kBlockSize = 8 * 1024;
}  // namespace

// Called by Allocate when the current block is too short. The unused tail of that block is given
// up, while the block itself stays in blocks_ because earlier nodes still point into it.
void* Arena::AllocateBlock(size_t size, size_t align) {
  // Padding takes at most align - 1 bytes, so size + align leaves room wherever the block starts.
  // A request of 10000 bytes aligned to 8 gets a block of its own of 10008 bytes; one of 100 gets
  // the usual 8192.
  size_t block = size + align > kBlockSize ? size + align : kBlockSize;
  blocks_.push_back(std::unique_ptr<char[]>(new char[block]));  // left uninitialised
  bytes_ += block;
  next_ = blocks_.back().get();
  left_ = block;
  // next_ and left_ must describe the new block by now: the retry then fits and cannot come back
  // here.
  return Allocate(size, align);
}

// The copy has no terminating NUL, so it must be read by its length. Empty text takes no arena
// memory and gives a view with a null data pointer.
std::string_view Arena::Copy(std::string_view text) {
  if (text.empty()) return {};
  char* out = static_cast<char*>(Allocate(text.size(), 1));
  std::memcpy(out, text.data(), text.size());
  return {out, text.size()};
}

// Follows elem inwards, since the name of a list level is empty: for "[[Int!]]" it passes two
// lists and gives "Int".
std::string_view Type::NamedType() const {
  const Type* t = this;
  while (t->elem) t = t->elem;
  return t->name;
}

// Each level adds its own "!" after its inner text is complete: "Int!" becomes "[Int!]" and, if
// the list is non-null too, "[Int!]!".
std::string Type::String() const {
  std::string out = elem ? "[" + elem->String() + "]" : std::string(name);
  if (non_null) out += '!';
  return out;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // The cast matters where char is signed: bytes of 0x80 and up would be negative there and
        // be escaped one by one, breaking UTF-8 sequences that now pass through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

namespace {

// Appends to one shared string, so nested values need no temporary strings. List entries and
// object field values are dereferenced unchecked and must not be null.
void AppendValue(std::string& out, const Value& v) {
  switch (v.kind) {
    case ValueKind::kVariable:
      out += '$';
      out += v.raw;
      break;
    case ValueKind::kString:
    case ValueKind::kBlockString:
      // raw holds decoded text, so it has to be escaped again. A block string thus comes out as an
      // ordinary quoted one, its line breaks written as \n.
      AppendQuoted(out, v.raw);
      break;
    case ValueKind::kList:
      out += '[';
      for (size_t i = 0; i < v.list.size(); ++i) {
        if (i) out += ", ";
        AppendValue(out, *v.list[i]);
      }
      out += ']';
      break;
    case ValueKind::kObject:
      out += '{';
      for (size_t i = 0; i < v.fields.size(); ++i) {
        if (i) out += ", ";
        out += v.fields[i].name;
        out += ": ";
        AppendValue(out, *v.fields[i].value);
      }
      out += '}';
      break;
    // Numbers, booleans, null and enum names already have their GraphQL spelling in raw.
    default:
      out += v.raw;
  }
}

}  // namespace

std::string Value::String() const {
  std::string out;
  AppendValue(out, *this);
  return out;
}

const Argument* Directive::GetArgument(std::string_view name) const {
  for (const Argument& arg : arguments) {
    if (arg.name == name) return &arg;
  }
  return nullptr;
}

// For a directive applied several times this gives only the first; a caller that needs the others
// must walk the list.
const Directive* FindDirective(DirectiveList directives, std::string_view name) {
  for (const Directive& dir : directives) {
    if (dir.name == name) return &dir;
  }
  return nullptr;
}

const Argument* Field::GetArgument(std::string_view name) const {
  for (const Argument& arg : arguments) {
    if (arg.name == name) return &arg;
  }
  return nullptr;
}

std::string_view OperationName(Operation op) {
  switch (op) {
    case Operation::kQuery:
      return "query";
    case Operation::kMutation:
      return "mutation";
    case Operation::kSubscription:
      return "subscription";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new one is not handled.
  return "query";
}

const OperationDefinition* QueryDocument::GetOperation(std::string_view name) const {
  // An empty name never reaches the search below, so an anonymous operation among several cannot
  // be picked.
  if (name.empty()) return operations.size() == 1 ? operations[0] : nullptr;
  for (const OperationDefinition* op : operations) {
    if (op->name == name) return op;
  }
  return nullptr;
}

const FragmentDefinition* QueryDocument::GetFragment(std::string_view name) const {
  for (const FragmentDefinition* frag : fragments) {
    if (frag->name == name) return frag;
  }
  return nullptr;
}

std::string_view DefinitionKindName(DefinitionKind kind) {
  switch (kind) {
    case DefinitionKind::kScalar:
      return "SCALAR";
    case DefinitionKind::kObject:
      return "OBJECT";
    case DefinitionKind::kInterface:
      return "INTERFACE";
    case DefinitionKind::kUnion:
      return "UNION";
    case DefinitionKind::kEnum:
      return "ENUM";
    case DefinitionKind::kInputObject:
      return "INPUT_OBJECT";
  }
  return "SCALAR";
}

namespace {
// Indexed by the enumerator's value, so the order must be that of DirectiveLocation: kField is 3
// and finds "FIELD". A new location needs its name at the same place and a larger array size.
constexpr std::array<std::string_view, 19> kLocationNames = {"QUERY",
                                                             "MUTATION",
                                                             "SUBSCRIPTION",
                                                             "FIELD",
                                                             "FRAGMENT_DEFINITION",
                                                             "FRAGMENT_SPREAD",
                                                             "INLINE_FRAGMENT",
                                                             "VARIABLE_DEFINITION",
                                                             "SCHEMA",
                                                             "SCALAR",
                                                             "OBJECT",
                                                             "FIELD_DEFINITION",
                                                             "ARGUMENT_DEFINITION",
                                                             "INTERFACE",
                                                             "UNION",
                                                             "ENUM",
                                                             "ENUM_VALUE",
                                                             "INPUT_OBJECT",
                                                             "INPUT_FIELD_DEFINITION"};
}

// The index is not checked, so location must be one of the declared enumerators.
std::string_view DirectiveLocationName(DirectiveLocation location) {
  return kLocationNames[static_cast<size_t>(location)];
}

// The reverse of DirectiveLocationName. Matching is case-sensitive, and *out keeps its old value
// when the result is false.
bool ParseDirectiveLocation(std::string_view name, DirectiveLocation* out) {
  for (size_t i = 0; i < kLocationNames.size(); ++i) {
    if (kLocationNames[i] == name) {
      *out = static_cast<DirectiveLocation>(i);
      return true;
    }
  }
  return false;
}

const InputValueDefinition* FieldDefinition::GetArgument(std::string_view name) const {
  for (const InputValueDefinition* arg : arguments) {
    if (arg->name == name) return arg;
  }
  return nullptr;
}

const FieldDefinition* Definition::GetField(std::string_view name) const {
  for (const FieldDefinition* field : fields) {
    if (field->name == name) return field;
  }
  return nullptr;
}

const InputValueDefinition* Definition::GetInputField(std::string_view name) const {
  for (const InputValueDefinition* field : input_fields) {
    if (field->name == name) return field;
  }
  return nullptr;
}

const EnumValueDefinition* Definition::GetEnumValue(std::string_view name) const {
  for (const EnumValueDefinition* value : enum_values) {
    if (value->name == name) return value;
  }
  return nullptr;
}

const InputValueDefinition* DirectiveDefinition::GetArgument(std::string_view name) const {
  for (const InputValueDefinition* arg : arguments) {
    if (arg->name == name) return arg;
  }
  return nullptr;
}

bool DirectiveDefinition::HasLocation(DirectiveLocation location) const {
  for (DirectiveLocation l : locations) {
    if (l == location) return true;
  }
  return false;
}

}  // namespace gqlserver
