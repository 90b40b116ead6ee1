#include "internal/appdevsession/definition.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "base/format.h"
#include "internal/appdevsession/value.h"
#include "jsonread/jsonread.h"
#include "slog/slog.h"

namespace quorvel::appdevsession {

const base::Error ErrAppDefinitionElementNotFound =
    base::Error::New("element definition not found");

namespace {

using json = nlohmann::ordered_json;

// The session element for one definition element, without its children.
base::Expected<AppSessionElement> ConvertOne(const AppDefinitionElement& d) {
  AppSessionElement element;
  element.Name = d.Name;
  element.Label = d.Label;
  element.Type = d.Type;
  auto invalid_default = [&] {
    return base::Fail(base::Format("parameter %s of type %s has invalid default \"%v\"", d.Name,
                                   d.Type, PlainText(d.Default)));
  };
  if (d.Type == "number") {
    if (!d.Default.is_number()) return invalid_default();
    element.NumberValue = d.Default.get<double>();
  } else if (d.Type == "string" || d.Type == "html") {
    if (!d.Default.is_string()) return invalid_default();
    (d.Type == "string" ? element.StringValue : element.HTMLValue) = d.Default.get<std::string>();
  } else if (d.Type == "slider") {
    if (!d.Default.is_number()) return invalid_default();
    element.SliderValue = d.Default.get<double>();
    element.SliderMinValue = d.SliderMinValue;
    element.SliderMaxValue = d.SliderMaxValue;
  } else if (d.Type != "container" && d.Type != "action") {
    return base::Fail(base::Format("unexpected element type \"%s\"", d.Type));
  }
  return element;
}

// Converts each element in order, a container with its children; an
// element that cannot be converted is left out with a warning. Depth first
// without recursion: each level keeps the container it fills.
std::vector<AppSessionElement> CreateSessionElements(
    const std::vector<AppDefinitionElement>& elements) {
  struct Level {
    const std::vector<AppDefinitionElement>* list;
    size_t next = 0;
    std::vector<AppSessionElement> out;
    AppSessionElement container;  // what out's elements go into; unused at the top
  };
  std::vector<Level> stack;
  stack.push_back(Level{&elements, 0, {}, {}});
  for (;;) {
    Level& level = stack.back();
    if (level.next < level.list->size()) {
      const AppDefinitionElement& d = (*level.list)[level.next++];
      auto converted = ConvertOne(d);
      if (!converted) {
        slog::Warn("could not create session element", {{"error", converted.error()}});
        continue;
      }
      if (d.Type == "container" && !d.Elements.empty()) {
        stack.push_back(Level{&d.Elements, 0, {}, std::move(*converted)});
        continue;
      }
      level.out.push_back(std::move(*converted));
      continue;
    }
    if (stack.size() == 1) return std::move(level.out);
    AppSessionElement done = std::move(level.container);
    done.Elements = std::move(level.out);
    stack.pop_back();
    stack.back().out.push_back(std::move(done));
  }
}

// Where a value stands in the document ("app.elements[2].name"), spelled
// out only for an error: building it for every element would cost the
// square of the depth.
class Where {
 public:
  Where(std::string_view text) : text_(text) {}    // NOLINT: a fixed place
  Where(const std::string& text) : text_(text) {}  // NOLINT
  explicit Where(std::function<std::string()> spell) : spell_(std::move(spell)) {}
  std::string Text() const { return spell_ ? spell_() : std::string(text_); }

 private:
  std::string_view text_;
  std::function<std::string()> spell_;
};

// Reads the document into the records, keeping the path of the value at
// hand for the error text. Element lists are read depth first on a stack of
// their own, so a deep definition does not deepen the thread's stack.
class Decoder {
 public:
  base::Expected<ParseAppDefinitionResult> Document(const json& doc) {
    ParseAppDefinitionResult result;
    if (doc.is_null()) return result;
    BASE_TRY(RequireObject(doc, ""));
    BASE_TRY(Record(
        doc, "", "app", &result.App,
        [&](const json& app, const std::string& here, AppDefinition* def) -> base::Expected<void> {
          BASE_TRY(String(app, here, "title", &def->Title));
          BASE_TRY(String(app, here, "name", &def->Name));
          return Elements(app, &def->Elements);
        }));
    BASE_TRY(Record(doc, "", "error", &result.Error,
                    [&](const json& error, const std::string&, ParseAppDefinitionError* load_error)
                        -> base::Expected<void> { return LoadError(error, load_error); }));
    return result;
  }

 private:
  // Calls f with the value of every key that matches key without regard to
  // letter case, in the document's order: each spelling is checked, and the
  // last one decides (a null one leaves the field empty).
  template <typename F>
  static base::Expected<void> EachField(const json& object, std::string_view key, F&& f) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (SameKey(it.key(), key)) BASE_TRY(f(it.value()));
    }
    return {};
  }

  // Whether name is key (lower case) in any letter case.
  static bool SameKey(std::string_view name, std::string_view key) {
    return name.size() == key.size() &&
           std::equal(name.begin(), name.end(), key.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  }

  static std::string Join(std::string_view path, std::string_view key) {
    if (path.empty()) return std::string(key);
    return std::string(path) + "." + std::string(key);
  }
  static std::string Join(const Where& path, std::string_view key) {
    return Join(std::string_view(path.Text()), key);
  }

  static const char* Kind(const json& value) {
    switch (value.type()) {
      case json::value_t::object:
        return "object";
      case json::value_t::array:
        return "array";
      case json::value_t::string:
        return "string";
      case json::value_t::boolean:
        return "boolean";
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float:
        return "number";
      default:
        return "null";
    }
  }

  static base::Unexpected Mismatch(const json& value, std::string_view path,
                                   std::string_view want) {
    return base::Fail(base::Format("json: cannot decode %s into %s at %s", Kind(value), want,
                                   path.empty() ? std::string_view("the document") : path));
  }

  static base::Expected<void> RequireObject(const json& value, std::string_view path) {
    if (!value.is_object()) return Mismatch(value, path, "an object");
    return {};
  }

  // A value that check accepts, or nothing for null.
  template <typename T, typename Check>
  static base::Expected<void> Scalar(const json& object, const Where& path, std::string_view key,
                                     T* out, Check check, std::string_view want) {
    return EachField(object, key, [&](const json& v) -> base::Expected<void> {
      *out = T{};
      if (v.is_null()) return {};
      if (!check(v)) return Mismatch(v, Join(path, key), want);
      *out = v.get<T>();
      return {};
    });
  }

  static base::Expected<void> String(const json& object, const Where& path, std::string_view key,
                                     std::string* out) {
    return Scalar(object, path, key, out, [](const json& v) { return v.is_string(); }, "a string");
  }

  static base::Expected<void> Number(const json& object, const Where& path, std::string_view key,
                                     double* out) {
    return Scalar(object, path, key, out, [](const json& v) { return v.is_number(); }, "a number");
  }

  // Digits alone: no sign, fraction or exponent, and within 64 bits.
  static base::Expected<void> Unsigned(const json& object, const Where& path, std::string_view key,
                                       uint64_t* out) {
    return Scalar(
        object, path, key, out, [](const json& v) { return v.is_number_unsigned(); },
        "an unsigned integer");
  }

  // An array whose items item decodes.
  template <typename T, typename F>
  static base::Expected<void> Array(const json& object, std::string_view path, std::string_view key,
                                    std::vector<T>* out, F&& item) {
    std::string here = Join(path, key);
    return EachField(object, key, [&](const json& v) -> base::Expected<void> {
      out->clear();
      if (v.is_null()) return {};
      if (!v.is_array()) return Mismatch(v, here, "an array");
      for (size_t i = 0; i < v.size(); ++i) {
        BASE_ASSIGN_OR_RETURN(T decoded, item(v[i], here + "[" + std::to_string(i) + "]"));
        out->push_back(std::move(decoded));
      }
      return {};
    });
  }

  // One object whose "elements" are being read: the app or an element.
  struct Level {
    const json* object;
    std::vector<AppDefinitionElement>* out;
    json::const_iterator key;    // the next key to look at
    const json* list = nullptr;  // the spelling of "elements" being read
    size_t next = 0;             // its next item
  };

  // The path of level k's object: "app", then the item each level above is at.
  std::string LevelPath(size_t k) const {
    std::string out = "app";
    for (size_t j = 0; j < k; ++j) {
      out += ".elements[" + std::to_string(levels_[j].next - 1) + "]";
    }
    return out;
  }

  // The app's elements and theirs, depth first: an element's own keys, then
  // each of its "elements" spellings in the document's order (the last one
  // decides), item by item, as a recursive reading would take them.
  base::Expected<void> Elements(const json& app, std::vector<AppDefinitionElement>* out) {
    levels_.clear();
    levels_.push_back(Level{&app, out, app.begin()});
    size_t count = 0;
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.list != nullptr && level.next < level.list->size()) {
        const json& item = (*level.list)[level.next++];
        if (++count > kMaxAppDefinitionElements) {
          return base::Fail(base::Format("the app definition has more than %d elements",
                                         static_cast<long long>(kMaxAppDefinitionElements)));
        }
        level.out->emplace_back();  // reserved: the elements above keep their place
        AppDefinitionElement& element = level.out->back();
        if (item.is_null()) continue;
        const size_t depth = levels_.size();
        Where here([this, depth] { return LevelPath(depth); });
        if (!item.is_object()) return Mismatch(item, here.Text(), "an object");
        if (depth > kMaxAppDefinitionDepth) {
          return base::Fail(base::Format("the app definition nests more than %d levels deep",
                                         static_cast<long long>(kMaxAppDefinitionDepth)));
        }
        BASE_TRY(ElementFields(item, here, &element));
        levels_.push_back(Level{&item, &element.Elements, item.begin()});
        continue;
      }
      // The next spelling of "elements" in this object, if any.
      const json* found = nullptr;
      for (; level.key != level.object->end() && found == nullptr; ++level.key) {
        if (SameKey(level.key.key(), "elements")) found = &level.key.value();
      }
      if (found == nullptr) {
        levels_.pop_back();
        continue;
      }
      level.out->clear();
      level.list = nullptr;
      level.next = 0;
      if (found->is_null()) continue;
      if (!found->is_array()) {
        return Mismatch(*found, LevelPath(levels_.size() - 1) + ".elements", "an array");
      }
      level.list = found;
      level.out->reserve(found->size());
    }
    return {};
  }

  // An element's keys other than "elements".
  static base::Expected<void> ElementFields(const json& object, const Where& path,
                                            AppDefinitionElement* out) {
    BASE_TRY(String(object, path, "name", &out->Name));
    BASE_TRY(String(object, path, "label", &out->Label));
    BASE_TRY(String(object, path, "type", &out->Type));
    BASE_TRY(EachField(object, "default", [&](const json& v) -> base::Expected<void> {
      out->Default = v;
      return {};
    }));
    BASE_TRY(Number(object, path, "slider_min_value", &out->SliderMinValue));
    return Number(object, path, "slider_max_value", &out->SliderMaxValue);
  }

  // The object under key, decoded by fill, or nothing for null.
  template <typename T, typename F>
  static base::Expected<void> Record(const json& object, std::string_view path,
                                     std::string_view key, std::optional<T>* out, F&& fill) {
    std::string here = Join(path, key);
    return EachField(object, key, [&](const json& v) -> base::Expected<void> {
      out->reset();
      if (v.is_null()) return {};
      BASE_TRY(RequireObject(v, here));
      T record;
      BASE_TRY(fill(v, here, &record));
      *out = std::move(record);
      return {};
    });
  }

  template <typename T, typename F>
  static base::Expected<void> Member(const json& object, std::string_view key,
                                     std::optional<T>* out, F&& fill) {
    return Record(object, "error", key, out, std::forward<F>(fill));
  }

  std::vector<Level> levels_;

  base::Expected<void> LoadError(const json& error, ParseAppDefinitionError* out) {
    BASE_TRY(Member(
        error, "appnotfound", &out->AppNotFound,
        [](const json& v, const std::string& here, AppNotFoundError* r) -> base::Expected<void> {
          BASE_TRY(String(v, here, "app", &r->App));
          return Array(v, here, "found_apps", &r->FoundApps,
                       [&](const json& item, const std::string& at) -> base::Expected<std::string> {
                         if (item.is_null()) return std::string();
                         if (!item.is_string()) return Mismatch(item, at, "a string");
                         return item.get<std::string>();
                       });
        }));
    BASE_TRY(Member(
        error, "appsyntax", &out->Syntax,
        [](const json& v, const std::string& here, AppSyntaxError* r) -> base::Expected<void> {
          BASE_TRY(String(v, here, "msg", &r->Msg));
          BASE_TRY(String(v, here, "context", &r->Context));
          std::string at = Join(std::string_view(here), "pos");
          return EachField(v, "pos", [&](const json& pos) -> base::Expected<void> {
            r->Pos = {};
            if (pos.is_null()) return {};
            BASE_TRY(RequireObject(pos, at));
            BASE_TRY(Unsigned(pos, at, "line", &r->Pos.Line));
            return Unsigned(pos, at, "offset", &r->Pos.Offset);
          });
        }));
    BASE_TRY(Member(error, "modulenotfound", &out->ModuleNotFound,
                    [](const json& v, const std::string& here, AppModuleNotFoundError* r)
                        -> base::Expected<void> { return String(v, here, "module", &r->Module); }));
    return Member(
        error, "unknown", &out->Unknown,
        [](const json& v, const std::string& here, AppUnknownError* r) -> base::Expected<void> {
          BASE_TRY(String(v, here, "typename", &r->Typename));
          return String(v, here, "traceback", &r->Traceback);
        });
  }
};

// The deepest nesting of lists and objects in JSON text, strings passed over.
size_t NestingDepth(std::string_view text) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string ParseErrorText(std::string_view text) {
  // nlohmann prefixes its texts with "[json.exception.parse_error.101] ".
  if (text.starts_with("[json.exception.")) {
    if (size_t end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return "json: " + std::string(text);
}

// The document as the decoding warning quotes it: whole up to
// kMaxLoggedDefinitionBytes, else its start and end around a note of what
// was left out, each cut at a character's edge.
std::string LoggedDefinition(std::string_view document) {
  if (document.size() <= kMaxLoggedDefinitionBytes) return std::string(document);
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; };
  size_t head = kMaxLoggedDefinitionBytes / 2;
  // At most three bytes back: text that is not UTF-8 is cut where it is.
  for (int i = 0; i < 3 && head > 0 && continuation(document[head]); ++i) --head;
  size_t tail = document.size() - kMaxLoggedDefinitionBytes / 2;
  for (int i = 0; i < 3 && tail < document.size() && continuation(document[tail]); ++i) ++tail;
  std::string out(document.substr(0, head));
  out += base::Format(" … (%d bytes left out) … ", tail - head);
  out.append(document.substr(tail));
  return out;
}

}  // namespace

AppDefinitionElement::AppDefinitionElement(const AppDefinitionElement& other)
    : Name(other.Name),
      Label(other.Label),
      Type(other.Type),
      Default(other.Default),
      SliderMinValue(other.SliderMinValue),
      SliderMaxValue(other.SliderMaxValue),
      Elements(other.Elements),
      Parent(other.Parent) {
  LinkChildren();
}

AppDefinitionElement::AppDefinitionElement(AppDefinitionElement&& other) noexcept
    : Name(std::move(other.Name)),
      Label(std::move(other.Label)),
      Type(std::move(other.Type)),
      Default(std::move(other.Default)),
      SliderMinValue(other.SliderMinValue),
      SliderMaxValue(other.SliderMaxValue),
      Elements(std::move(other.Elements)),
      Parent(other.Parent) {
  LinkChildren();
}

AppDefinitionElement& AppDefinitionElement::operator=(const AppDefinitionElement& other) {
  if (this != &other) *this = AppDefinitionElement(other);
  return *this;
}

AppDefinitionElement& AppDefinitionElement::operator=(AppDefinitionElement&& other) noexcept {
  Name = std::move(other.Name);
  Label = std::move(other.Label);
  Type = std::move(other.Type);
  Default = std::move(other.Default);
  SliderMinValue = other.SliderMinValue;
  SliderMaxValue = other.SliderMaxValue;
  Elements = std::move(other.Elements);
  Parent = other.Parent;
  LinkChildren();
  return *this;
}

void AppDefinitionElement::LinkChildren() {
  for (AppDefinitionElement& child : Elements) child.Parent = this;
}

std::vector<std::string> AppDefinitionElement::GetPath() const {
  std::vector<std::string> path;
  for (const AppDefinitionElement* e = this; e != nullptr; e = e->Parent) path.push_back(e->Name);
  std::reverse(path.begin(), path.end());
  return path;
}

std::string AppDefinitionElement::String() const {
  std::string out = "AppElementDefinition{Name: `" + Name + "`, Type: `" + Type + "`, Default: \"" +
                    PlainText(Default) + "\"";
  if (!Elements.empty()) {
    out += ", Elements: {";
    for (size_t i = 0; i < Elements.size(); ++i) {
      if (i > 0) out += ", ";
      out += Elements[i].String();
    }
    out += "}";
  }
  return out + "}";
}

base::Expected<AppSessionElement> AppDefinitionElement::CreateSessionElement() const {
  auto element = ConvertOne(*this);
  if (element && Type == "container") element->Elements = CreateSessionElements(Elements);
  return element;
}

void AppDefinition::SetElementParents() {
  std::vector<AppDefinitionElement*> stack;
  for (AppDefinitionElement& root : Elements) {
    root.Parent = nullptr;
    stack.push_back(&root);
  }
  while (!stack.empty()) {
    AppDefinitionElement* parent = stack.back();
    stack.pop_back();
    for (AppDefinitionElement& child : parent->Elements) {
      child.Parent = parent;
      stack.push_back(&child);
    }
  }
}

// The whole current list is scanned for each name; every element of that
// name becomes the result in turn, so the last of them decides. A container
// leads the next name into its children; any other element leaves the next
// name to be looked up in the same list.
base::Expected<const AppDefinitionElement*> AppDefinition::GetElementByPath(
    const std::vector<std::string>& path) const {
  const std::vector<AppDefinitionElement>* list = &Elements;
  const AppDefinitionElement* result = nullptr;
  for (const std::string& name : path) {
    const std::vector<AppDefinitionElement>* next = nullptr;
    for (const AppDefinitionElement& element : *list) {
      if (element.Name != name) continue;
      result = &element;
      next = element.Type == "container" ? &element.Elements : list;
    }
    if (next == nullptr) return base::Fail(ErrAppDefinitionElementNotFound);
    list = next;
  }
  if (result == nullptr) return base::Fail(ErrAppDefinitionElementNotFound);
  return result;
}

std::vector<AppSessionElement> AppDefinition::CreateAppSessionElements() const {
  return CreateSessionElements(Elements);
}

AppSession AppDefinition::CreateSession() const {
  AppSession session;
  session.Title = Title;
  session.Name = Name;
  session.Elements = CreateAppSessionElements();
  return session;
}

base::Expected<ParseAppDefinitionResult> ParseAppDefinition(std::string_view document) {
  auto fail = [&](const std::string& text) {
    slog::Warn("Failed to unmarshal app definition", {{"definition", LoggedDefinition(document)}});
    return base::Fail(text);
  };
  // The parser would pass over a byte order mark; only white space may
  // stand around the document.
  if (document.starts_with("\xEF\xBB\xBF")) {
    return fail("json: byte order mark before the document");
  }
  // The parser and the value's destructor keep stacks of their own, but
  // copying and printing a value recurse once per level: the depth is
  // looked at before any value is built.
  if (NestingDepth(document) > kMaxAppDefinitionJSONDepth) {
    return fail(base::Format("json: the document nests more than %d levels deep",
                             static_cast<long long>(kMaxAppDefinitionJSONDepth)));
  }
  jsonread::Bounds bounds{.depth = kMaxAppDefinitionJSONDepth,
                          .members = kMaxAppDefinitionObjectMembers,
                          .memory = AppDefinitionJSONMemory(document.size())};
  auto doc = jsonread::Parse(document, bounds);
  if (!doc) {
    switch (doc.error().kind) {
      case jsonread::Failure::Kind::kSyntax:
        return fail(ParseErrorText(doc.error().text));
      case jsonread::Failure::Kind::kMembers:
        return fail(base::Format("json: an object has more than %d members",
                                 static_cast<long long>(kMaxAppDefinitionObjectMembers)));
      case jsonread::Failure::Kind::kDepth:
      case jsonread::Failure::Kind::kMemory:
        break;
    }
    return fail("json: the document needs more memory than its size allows");
  }
  auto result = Decoder().Document(*doc);
  if (!result) return fail(result.error().text());
  if (result->App) result->App->SetElementParents();
  return result;
}

}  // namespace quorvel::appdevsession
