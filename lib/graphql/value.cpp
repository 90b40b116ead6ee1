/*
 * Turns JSON text and query literals into RawValue trees, and compares and prints them. JSON runs
 * through a SAX builder that keeps numbers as text and limits depth and memory; if a number
 * overflows the parser, a second pass reads a patched copy of the text. Literals go through
 * ValueOf and LiteralValue, which call each other for nested values. These read the expected types
 * and input definitions that validation left in the document, so without validation lists are not
 * wrapped and input defaults not filled in. ArgumentValues applies the same rules to a field's
 * arguments.
 */
#include "graphql/value.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/format.h"

namespace gqlserver {

// Relies on a default-constructed RawValue being null, as does the builder below for members whose
// value is still to come.
RawValue RawValue::Null() { return RawValue(); }

// Like the factories after it, sets the kind and the one field that belongs to it. Readers must
// look at the kind first, since the other fields keep their defaults.
RawValue RawValue::Bool(bool b) {
  RawValue v;
  v.kind = Kind::kBool;
  v.boolean = b;
  return v;
}
RawValue RawValue::Int(int64_t i) {
  RawValue v;
  v.kind = Kind::kInt;
  v.integer = i;
  return v;
}
RawValue RawValue::Float(double f) {
  RawValue v;
  v.kind = Kind::kFloat;
  v.number = f;
  return v;
}
// The text is printed later without quotes, so it has to be a valid number as written: 1e3 stays
// 1e3 and is not turned into 1000.
RawValue RawValue::Number(std::string text) {
  RawValue v;
  v.kind = Kind::kNumber;
  v.text = std::move(text);
  return v;
}
RawValue RawValue::String(std::string text) {
  RawValue v;
  v.kind = Kind::kString;
  v.text = std::move(text);
  return v;
}
RawValue RawValue::Enum(std::string name) {
  RawValue v;
  v.kind = Kind::kEnum;
  v.text = std::move(name);
  return v;
}
RawValue RawValue::List(std::vector<RawValue> items) {
  RawValue v;
  v.kind = Kind::kList;
  v.list = std::move(items);
  return v;
}
RawValue RawValue::Object(std::vector<RawMember> members) {
  RawValue v;
  v.kind = Kind::kObject;
  v.object = std::move(members);
  return v;
}
RawValue RawValue::FromUpload(std::shared_ptr<const Upload> upload) {
  RawValue v;
  v.kind = Kind::kUpload;
  v.upload = std::move(upload);
  return v;
}

// Gives nullptr both for a missing key and for a value that is not an object, so null variables
// can be searched like an empty object. An explicit null gives a pointer to a null value instead,
// and callers depend on that difference. With repeated keys the first one wins. The pointer leads
// into this value and lasts no longer than its member list stays unchanged.
const RawValue* RawValue::Get(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  for (const RawMember& m : object) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// Strict equality without conversion: Int 1 differs from Number "1", and Number "1.0" from Number
// "1". Lists and objects compare in order, so the same members in another order are unequal.
// Uploads are equal when they share one object.
bool RawValue::operator==(const RawValue& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return boolean == o.boolean;
    case Kind::kInt:
      return integer == o.integer;
    case Kind::kFloat:
      return number == o.number;
    case Kind::kNumber:
    case Kind::kString:
    case Kind::kEnum:
      return text == o.text;
    case Kind::kList:
      return list == o.list;
    case Kind::kObject:
      return object == o.object;
    case Kind::kUpload:
      return upload == o.upload;
  }
  return false;
}

namespace {

// Appends to one string while recursing, so nested values need no strings of their own. An upload
// has no JSON form and prints as null; an enum prints as a string.
void AppendJSON(std::string& out, const RawValue& v) {
  switch (v.kind) {
    case RawValue::Kind::kNull:
    case RawValue::Kind::kUpload:
      out += "null";
      break;
    case RawValue::Kind::kBool:
      out += v.boolean ? "true" : "false";
      break;
    case RawValue::Kind::kInt:
      out += std::to_string(v.integer);
      break;
    case RawValue::Kind::kFloat: {
      char buf[32];
      // Writes the shortest text that reads back as the same double, for example 0.1. It adds no
      // terminator, hence the append up to res.ptr.
      auto res = std::to_chars(buf, buf + sizeof buf, v.number);
      out.append(buf, res.ptr);
      break;
    }
    case RawValue::Kind::kNumber:
      out += v.text;
      break;
    case RawValue::Kind::kString:
    case RawValue::Kind::kEnum:
      AppendQuoted(out, v.text);
      break;
    case RawValue::Kind::kList:
      out += '[';
      for (size_t i = 0; i < v.list.size(); ++i) {
        if (i) out += ',';
        AppendJSON(out, v.list[i]);
      }
      out += ']';
      break;
    case RawValue::Kind::kObject:
      out += '{';
      for (size_t i = 0; i < v.object.size(); ++i) {
        if (i) out += ',';
        AppendQuoted(out, v.object[i].key);
        out += ':';
        AppendJSON(out, v.object[i].value);
      }
      out += '}';
      break;
  }
}

// The bytes a string holds outside itself (none for a short one).
size_t HeapBytes(const std::string& s) {
  // A short string keeps its characters inside the string object, which shows in the data pointer
  // lying within the object's own bytes. Otherwise the allocation is the capacity plus one byte
  // for the terminator.
  const char* inside = reinterpret_cast<const char*>(&s);
  bool local = s.data() >= inside && s.data() < inside + sizeof s;
  return local ? 0 : s.capacity() + 1;
}

// Builds a RawValue from SAX events, keeping number texts.
class RawValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The callbacks return true to go on and false to stop the parser at once. Those that stop for
  // memory or depth set error_ first, as the parser reports nothing for them.
  explicit RawValueBuilder(size_t budget) : budget_(budget) {}

  bool null() override { return Put(RawValue::Null()); }
  bool boolean(bool val) override { return Put(RawValue::Bool(val)); }
  // The parser gives integers as values; JSON writes each integer one way,
  // except zero, which a minus sign makes a signed one.
  bool number_integer(number_integer_t val) override {
    // Numbers without a minus sign arrive at number_unsigned, so a zero here was written -0.
    return Number(val == 0 ? std::string("-0") : std::to_string(val));
  }
  bool number_unsigned(number_unsigned_t val) override { return Number(std::to_string(val)); }
  // Takes the source text and ignores the parsed double, so 1e3 or 1.50 keeps its spelling.
  bool number_float(number_float_t, const string_t& s) override { return Number(s); }
  bool string(string_t& val) override {
    // Counted before the move, which leaves val empty.
    if (!Take(HeapBytes(val))) return false;
    return Put(RawValue::String(std::move(val)));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (!Deeper()) return false;
    // An open container is built on the stack and moves into its parent when it ends.
    stack_.push_back(RawValue::Object({}));
    return true;
  }
  bool key(string_t& val) override {
    // Adds the member with a null value, which the next Put fills in. A repeated key adds another
    // member and replaces nothing.
    auto& members = stack_.back().object;
    size_t before = members.capacity();
    members.push_back({std::move(val), RawValue()});
    // Charges the growth of the member array, not each member: going from capacity 4 to 8 costs
    // four members, and a push that fits costs nothing beyond the key's own bytes.
    return Take((members.capacity() - before) * sizeof(RawMember) + HeapBytes(members.back().key));
  }
  bool end_object() override { return Pop(); }
  bool start_array(std::size_t) override {
    if (!Deeper()) return false;
    stack_.push_back(RawValue::List({}));
    return true;
  }
  bool end_array() override { return Pop(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    // Tells the reader that a second pass can help; other errors are final.
    overflow_ = ex.id == kNumberOverflow;
    return false;
  }

  // The parser refuses a number beyond the 64-bit range (this error); the
  // reader then parses text in which each such number is a zero, and puts
  // back its text, in the order of the document's numbers.
  static constexpr int kNumberOverflow = 406;
  struct Replaced {
    size_t number;  // how many numbers come before it
    std::string text;
  };
  // Has to be called before parsing, with the entries in ascending order of number, because Number
  // walks them with a single cursor.
  void PutBack(std::vector<Replaced> replaced) { replaced_ = std::move(replaced); }

  RawValue result;
  std::string error_;
  bool overflow_ = false;

 private:
  bool Number(std::string text) {
    size_t n = numbers_++;
    if (next_replaced_ < replaced_.size() && replaced_[next_replaced_].number == n) {
      text = std::move(replaced_[next_replaced_++].text);
    }
    return Put(RawValue::Number(std::move(text)));
  }

  // Stores a finished value where it belongs: as the result when nothing is open, at the end of an
  // open list, or in the member that key() added last.
  bool Put(RawValue v) {
    if (stack_.empty()) {
      result = std::move(v);
    } else if (stack_.back().kind == RawValue::Kind::kList) {
      auto& list = stack_.back().list;
      size_t before = list.capacity();
      list.push_back(std::move(v));
      return Take((list.capacity() - before) * sizeof(RawValue));
    } else {
      stack_.back().object.back().value = std::move(v);
    }
    return true;
  }
  // Counts `bytes` more of memory held; false past the budget.
  bool Take(size_t bytes) {
    // The total never goes down. Moving a finished container into its parent leaves its memory
    // held, so nothing is given back or charged twice.
    used_ += bytes;
    if (used_ <= budget_) return true;
    error_ = kJsonTooLarge;
    return false;
  }
  bool Deeper() {
    // Checked before a container is pushed, so kMaxJsonDepth open containers are allowed and one
    // more is refused.
    if (stack_.size() < kMaxJsonDepth) return true;
    error_ = base::Format("JSON nests deeper than %d levels", kMaxJsonDepth);
    return false;
  }
  bool Pop() {
    // The container must leave the stack before Put runs, because Put writes to whatever is then
    // on top: the parent.
    RawValue v = std::move(stack_.back());
    stack_.pop_back();
    return Put(std::move(v));
  }
  // The containers still open, outermost first.
  std::vector<RawValue> stack_;
  const size_t budget_;
  size_t used_ = 0;
  size_t numbers_ = 0;
  std::vector<Replaced> replaced_;
  size_t next_replaced_ = 0;
};

// A copy of JSON text in which every number that a 64-bit float cannot
// hold is zero followed by spaces, with the texts of those numbers. Strings
// are passed over; text that is not JSON is left for the parser to refuse.
std::string ZeroOverflows(std::string_view json, std::vector<RawValueBuilder::Replaced>* out) {
  // The copy keeps its length. For [1,1e999] it becomes [1,0 followed by four spaces and the
  // bracket, and out receives number 1 with the text 1e999.
  std::string text(json);
  size_t numbers = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      // Digits inside strings must not be counted, or the numbering would drift from the
      // builder's. A backslash also skips the character after it, so an escaped quote does not end
      // the string.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    // Takes the longest run of number characters. In valid JSON a number is followed by a comma, a
    // bracket or white space, so the run is exactly the number.
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
            text[end] == 'e' || text[end] == 'E' || text[end] == '+' || text[end] == '-')) {
      ++end;
    }
    std::string token = text.substr(i, end - i);
    // Overflow gives an infinity of either sign, so -1e999 is replaced as well. A number too
    // small, such as 1e-999, does not become infinite and stays.
    if (std::isinf(std::strtod(token.c_str(), nullptr))) {
      out->push_back({numbers, token});
      text.replace(i, end - i, std::string(end - i, ' '));
      text[i] = '0';
    }
    // Counts replaced and untouched numbers alike, to match the count the builder keeps.
    ++numbers;
    i = end;
  }
  return text;
}

}  // namespace

// Number, Int and Float have separate names, so a message shows whether a value was still text.
// The views refer to literals and outlive v.
std::string_view KindName(const RawValue& v) {
  switch (v.kind) {
    case RawValue::Kind::kNull:
      return "null";
    case RawValue::Kind::kString:
      return "string";
    case RawValue::Kind::kEnum:
      return "enum";
    case RawValue::Kind::kNumber:
      return "number";
    case RawValue::Kind::kInt:
      return "int64";
    case RawValue::Kind::kFloat:
      return "float64";
    case RawValue::Kind::kBool:
      return "bool";
    case RawValue::Kind::kList:
      return "list";
    case RawValue::Kind::kObject:
      return "map";
    case RawValue::Kind::kUpload:
      return "upload";
  }
  return "unknown";
}

std::string RawValue::ToJSON() const {
  std::string out;
  AppendJSON(out, *this);
  return out;
}

// A fixed 8 MiB plus eight bytes per byte of text: 1,000 bytes of JSON may use 8,396,608 bytes.
size_t JsonMemoryBudget(size_t text_size) { return (8u << 20) + 8 * text_size; }

std::expected<RawValue, std::string> RawValueFromJSON(std::string_view json) {
  return RawValueFromJSON(json, JsonMemoryBudget(json.size()));
}

std::expected<RawValue, std::string> RawValueFromJSON(std::string_view json, size_t memory_budget) {
  RawValueBuilder builder(memory_budget);
  // The final true makes the parser refuse anything but white space after the value.
  bool ok = nlohmann::json::sax_parse(json.begin(), json.end(), &builder,
                                      nlohmann::json::input_format_t::json, true);
  if (!ok && builder.overflow_) {
    // Numbers keep their text, so one beyond the float range is a value
    // like any other here; whoever reads it as a number refuses it.
    std::vector<RawValueBuilder::Replaced> replaced;
    std::string zeroed = ZeroOverflows(json, &replaced);
    // A new builder is needed, since the first one stopped midway with open containers and
    // advanced counters.
    RawValueBuilder again(memory_budget);
    again.PutBack(std::move(replaced));
    ok = nlohmann::json::sax_parse(zeroed.begin(), zeroed.end(), &again,
                                   nlohmann::json::input_format_t::json, true);
    if (ok) return std::move(again.result);
    return std::unexpected(again.error_.empty() ? "invalid JSON" : again.error_);
  }
  if (!ok) return std::unexpected(builder.error_.empty() ? "invalid JSON" : builder.error_);
  return std::move(builder.result);
}

namespace {
// Declared early because it and ValueOf call each other.
RawValue LiteralValue(const Value& value, const Variables& variables);
}

// Wraps a lone literal to fit its list type: 5 where [[Int]] is expected goes round the loop twice
// and becomes [[5]]. Variables are left alone because their coercion has already wrapped them,
// null stays null, and a literal list has its items handled one by one.
RawValue ValueOf(const Value& value, const Variables& variables) {
  RawValue v = LiteralValue(value, variables);
  if (value.kind == ValueKind::kVariable || value.kind == ValueKind::kNull ||
      value.kind == ValueKind::kList) {
    return v;
  }
  // A single value where validation found a list expected is a list of one
  // (per level of list).
  for (const Type* t = value.expected_type; t && t->IsList(); t = t->elem) {
    v = RawValue::List({std::move(v)});
  }
  return v;
}

namespace {

RawValue LiteralValue(const Value& value, const Variables& variables) {
  switch (value.kind) {
    case ValueKind::kVariable: {
      // A variable without a value reads as null here, as for a list item. Object fields and
      // arguments test for this earlier and drop out instead.
      const RawValue* v = variables.Get(value.raw);
      return v ? *v : RawValue::Null();
    }
    case ValueKind::kInt: {
      int64_t i = 0;
      auto res = std::from_chars(value.raw.data(), value.raw.data() + value.raw.size(), i);
      if (res.ec == std::errc()) return RawValue::Int(i);
      // Out of the 64-bit range: keep the literal's text, as for a JSON number.
      return RawValue::Number(std::string(value.raw));
    }
    case ValueKind::kFloat:
      // The raw text is a view without a terminator, which strtod needs, hence the copy.
      return RawValue::Float(std::strtod(std::string(value.raw).c_str(), nullptr));
    case ValueKind::kString:
    case ValueKind::kBlockString:
      return RawValue::String(std::string(value.raw));
    case ValueKind::kBoolean:
      return RawValue::Bool(value.raw == "true");
    case ValueKind::kNull:
      return RawValue::Null();
    case ValueKind::kEnum:
      return RawValue::Enum(std::string(value.raw));
    case ValueKind::kList: {
      std::vector<RawValue> items;
      items.reserve(value.list.size());
      // Goes through ValueOf, not straight back here, so that an item standing for a list is
      // wrapped too.
      for (const Value* item : value.list) items.push_back(ValueOf(*item, variables));
      return RawValue::List(std::move(items));
    }
    case ValueKind::kObject: {
      std::vector<RawMember> members;
      members.reserve(value.fields.size());
      for (const ObjectField& f : value.fields) {
        // A field whose variable is missing is left out, as if not given.
        if (f.value->kind == ValueKind::kVariable && !variables.Get(f.value->raw)) continue;
        members.push_back({std::string(f.name), ValueOf(*f.value, variables)});
      }
      if (value.input_definition) {
        for (const InputValueDefinition* def : value.input_definition->input_fields) {
          if (!def->default_value) continue;
          bool given = false;
          // An explicit null counts as given and keeps the default out.
          for (const RawMember& m : members) given = given || m.key == def->name;
          // Defaults are constants, so they are evaluated with no variables. With the input type
          // Filter { min: Int = 3 }, a literal without min gains min 3 after the members it was
          // given.
          if (!given) members.push_back({std::string(def->name), ValueOf(*def->default_value, {})});
        }
      }
      return RawValue::Object(std::move(members));
    }
  }
  return RawValue::Null();
}

}  // namespace

// Builds the object of a field's arguments: given ones first, then defaults for those absent. An
// argument whose variable has no value is skipped, so its default can apply; with no default the
// key stays absent, which a reader can tell from an explicit null.
RawValue ArgumentValues(std::span<const Argument> arguments, List<InputValueDefinition> definitions,
                        const Variables& variables) {
  std::vector<RawMember> members;
  members.reserve(definitions.size());
  for (const Argument& arg : arguments) {
    if (arg.value->kind == ValueKind::kVariable && !variables.Get(arg.value->raw)) continue;
    members.push_back({std::string(arg.name), ValueOf(*arg.value, variables)});
  }
  for (const InputValueDefinition* def : definitions) {
    if (!def->default_value) continue;
    bool given = false;
    for (const RawMember& m : members) given = given || m.key == def->name;
    if (!given) members.push_back({std::string(def->name), ValueOf(*def->default_value, {})});
  }
  return RawValue::Object(std::move(members));
}

}  // namespace gqlserver
