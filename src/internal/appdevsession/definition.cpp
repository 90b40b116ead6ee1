#include "internal/appdevsession/definition.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "internal/appdevsession/value.h"
#include "slog/slog.h"

namespace quorvel::appdevsession {

const base::Error ErrAppDefinitionElementNotFound =
    base::Error::New("element definition not found");

namespace {

using json = nlohmann::ordered_json;

std::vector<AppSessionElement> CreateSessionElements(
    const std::vector<AppDefinitionElement>& elements) {
  std::vector<AppSessionElement> out;
  for (const AppDefinitionElement& element : elements) {
    auto converted = element.CreateSessionElement();
    if (!converted) {
      slog::Warn("could not create session element", {{"error", converted.error()}});
      continue;
    }
    out.push_back(std::move(*converted));
  }
  return out;
}

// Reads the document into the records, keeping the path of the value at
// hand for the error text.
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
          return Elements(app, here, &def->Elements);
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
    for (const auto& [name, value] : object.items()) {
      if (name.size() == key.size() &&
          std::equal(name.begin(), name.end(), key.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
          })) {
        BASE_TRY(f(value));
      }
    }
    return {};
  }

  static std::string Join(std::string_view path, std::string_view key) {
    if (path.empty()) return std::string(key);
    return std::string(path) + "." + std::string(key);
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
  static base::Expected<void> Scalar(const json& object, std::string_view path,
                                     std::string_view key, T* out, Check check,
                                     std::string_view want) {
    return EachField(object, key, [&](const json& v) -> base::Expected<void> {
      *out = T{};
      if (v.is_null()) return {};
      if (!check(v)) return Mismatch(v, Join(path, key), want);
      *out = v.get<T>();
      return {};
    });
  }

  static base::Expected<void> String(const json& object, std::string_view path,
                                     std::string_view key, std::string* out) {
    return Scalar(
        object, path, key, out, [](const json& v) { return v.is_string(); }, "a string");
  }

  static base::Expected<void> Number(const json& object, std::string_view path,
                                     std::string_view key, double* out) {
    return Scalar(
        object, path, key, out, [](const json& v) { return v.is_number(); }, "a number");
  }

  // Digits alone: no sign, fraction or exponent, and within 64 bits.
  static base::Expected<void> Unsigned(const json& object, std::string_view path,
                                       std::string_view key, uint64_t* out) {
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
        base::Expected<T> decoded = item(v[i], here + "[" + std::to_string(i) + "]");
        if (!decoded) return base::Fail(decoded.error());
        out->push_back(std::move(*decoded));
      }
      return {};
    });
  }

  // An array of objects, null items left as empty records.
  base::Expected<void> Elements(const json& object, std::string_view path,
                                std::vector<AppDefinitionElement>* out) {
    return Array(
        object, path, "elements", out,
        [&](const json& item, const std::string& here) -> base::Expected<AppDefinitionElement> {
          AppDefinitionElement element;
          if (!item.is_null()) {
            BASE_TRY(RequireObject(item, here));
            BASE_TRY(Element(item, here, &element));
          }
          return element;
        });
  }

  base::Expected<void> Element(const json& object, const std::string& path,
                               AppDefinitionElement* out) {
    BASE_TRY(String(object, path, "name", &out->Name));
    BASE_TRY(String(object, path, "label", &out->Label));
    BASE_TRY(String(object, path, "type", &out->Type));
    BASE_TRY(EachField(object, "default", [&](const json& v) -> base::Expected<void> {
      out->Default = v;
      return {};
    }));
    BASE_TRY(Number(object, path, "slider_min_value", &out->SliderMinValue));
    BASE_TRY(Number(object, path, "slider_max_value", &out->SliderMaxValue));
    return Elements(object, path, &out->Elements);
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
          std::string at = Join(here, "pos");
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

std::string ParseErrorText(const std::exception& e) {
  std::string_view text = e.what();
  // nlohmann prefixes its texts with "[json.exception.parse_error.101] ".
  if (text.starts_with("[json.exception.")) {
    if (size_t end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return "json: " + std::string(text);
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
  AppSessionElement element;
  element.Name = Name;
  element.Label = Label;
  element.Type = Type;
  auto invalid_default = [&] {
    return base::Fail(base::Format("parameter %s of type %s has invalid default \"%v\"", Name, Type,
                                   PlainText(Default)));
  };
  if (Type == "number") {
    if (!Default.is_number()) return invalid_default();
    element.NumberValue = Default.get<double>();
  } else if (Type == "string" || Type == "html") {
    if (!Default.is_string()) return invalid_default();
    (Type == "string" ? element.StringValue : element.HTMLValue) = Default.get<std::string>();
  } else if (Type == "slider") {
    if (!Default.is_number()) return invalid_default();
    element.SliderValue = Default.get<double>();
    element.SliderMinValue = SliderMinValue;
    element.SliderMaxValue = SliderMaxValue;
  } else if (Type == "container") {
    element.Elements = CreateSessionElements(Elements);
  } else if (Type != "action") {
    return base::Fail(base::Format("unexpected element type \"%s\"", Type));
  }
  return element;
}

void AppDefinition::SetElementParents() {
  for (AppDefinitionElement& root : Elements) {
    root.Parent = nullptr;
    // Links each child to its parent, depth first.
    auto link = [](auto& self, AppDefinitionElement& parent) -> void {
      for (AppDefinitionElement& child : parent.Elements) {
        child.Parent = &parent;
        self(self, child);
      }
    };
    link(link, root);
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
    slog::Warn("Failed to unmarshal app definition", {{"definition", document}});
    return base::Fail(text);
  };
  // The parser would pass over a byte order mark; only white space may
  // stand around the document.
  if (document.starts_with("\xEF\xBB\xBF")) {
    return fail("json: byte order mark before the document");
  }
  json doc;
  try {
    doc = json::parse(document);
  } catch (const json::exception& e) {
    return fail(ParseErrorText(e));
  }
  auto result = Decoder().Document(doc);
  if (!result) return fail(result.error().text());
  if (result->App) result->App->SetElementParents();
  return result;
}

}  // namespace quorvel::appdevsession
