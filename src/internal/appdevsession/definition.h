// The app definition: the element tree that the Python side declares, read
// from the JSON document that `python -m quorvel read MODULE CLASS` prints,
// and its conversion into session elements.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/appdevsession/session.h"

namespace quorvel::appdevsession {

extern const base::Error ErrAppDefinitionElementNotFound;  // "element definition not found"

// What a definition may hold; past it the whole document fails to decode.
// Every step from the document to the served session is linear in the
// elements, so these bound the memory and time of one read.
inline constexpr size_t kMaxAppDefinitionElements = 100'000;
inline constexpr size_t kMaxAppDefinitionDepth = 1'000;  // a root is at depth 1
// JSON levels: two per element level (its object and its "elements" list),
// the document's and the app's, and room for defaults of some depth.
inline constexpr size_t kMaxAppDefinitionJSONDepth = 2 * kMaxAppDefinitionDepth + 64;
// Members of one JSON object. An element has a handful and nothing in a
// definition is keyed by what the app holds (a default that is an object is
// never used), while a repeated key must be found among the others.
inline constexpr size_t kMaxAppDefinitionObjectMembers = 1'000;
// What the values of a document of `size` bytes may take while they are
// built (charged as jsonread::Bounds::memory counts): room for the largest
// definition (100,000 elements of every member take some 110 MiB) and 2
// bytes a byte of text, where a dense document of small values would take
// 30 times its text.
constexpr size_t AppDefinitionJSONMemory(size_t size) { return (128u << 20) + 2 * size; }
// What the warning on a document that fails to decode quotes of it: a longer
// document shows its first and last half of this, with the number of bytes
// left out between, so quoting a broken app's output takes no longer than a
// log line the terminal takes whole.
inline constexpr size_t kMaxLoggedDefinitionBytes = 64 * 1024;

struct AppDefinitionElement {
  std::string Name;
  std::string Label;
  std::string
      Type;  // compared exactly: "number", "string", "html", "slider", "action", "container"
  nlohmann::ordered_json Default;  // null when there is none
  double SliderMinValue = 0;
  double SliderMaxValue = 0;
  std::vector<AppDefinitionElement> Elements;
  // The element whose Elements hold this one; none for a root. Set by
  // SetElementParents; copies and moves keep their children linked to them.
  const AppDefinitionElement* Parent = nullptr;

  AppDefinitionElement() = default;
  AppDefinitionElement(const AppDefinitionElement& other);
  AppDefinitionElement(AppDefinitionElement&& other) noexcept;
  AppDefinitionElement& operator=(const AppDefinitionElement& other);
  AppDefinitionElement& operator=(AppDefinitionElement&& other) noexcept;

  // Names from the root down to this element.
  std::vector<std::string> GetPath() const;
  // A one-line form for logs: AppElementDefinition{Name: `n`, Type: `t`, Default: "d"}.
  std::string String() const;
  // The session element for this definition element; fails for a type not
  // in the list above and for a default that does not fit the type.
  base::Expected<AppSessionElement> CreateSessionElement() const;

 private:
  void LinkChildren();
};

struct AppDefinition {
  std::string Title;
  std::string Name;
  std::vector<AppDefinitionElement> Elements;

  void SetElementParents();
  // See the .cpp for the rules; ErrAppDefinitionElementNotFound when the path
  // leads nowhere or is empty.
  base::Expected<const AppDefinitionElement*> GetElementByPath(
      const std::vector<std::string>& path) const;
  // The converted roots, each with its converted children nested; an
  // element that cannot be converted is left out with a warning log line.
  std::vector<AppSessionElement> CreateAppSessionElements() const;
  // A session with ID 0, the definition's title and name and the converted
  // roots, nothing numbered yet.
  AppSession CreateSession() const;
};

struct AppCodeCoordinate {
  uint64_t Line = 0;
  uint64_t Offset = 0;
};

struct AppNotFoundError {
  std::string App;
  std::vector<std::string> FoundApps;
};

struct AppSyntaxError {
  std::string Msg;
  std::string Context;
  AppCodeCoordinate Pos;
};

struct AppModuleNotFoundError {
  std::string Module;
};

struct AppUnknownError {
  std::string Typename;
  std::string Traceback;
};

// Why the app could not be loaded; the reader sets one member.
struct ParseAppDefinitionError {
  std::optional<AppNotFoundError> AppNotFound;
  std::optional<AppSyntaxError> Syntax;
  std::optional<AppModuleNotFoundError> ModuleNotFound;
  std::optional<AppUnknownError> Unknown;
};

struct ParseAppDefinitionResult {
  std::optional<AppDefinition> App;
  std::optional<ParseAppDefinitionError> Error;
};

// Decodes the reader's document: one JSON object (or null), keys matched
// without regard to letter case, unknown keys ignored, missing or null values
// left empty. A value of the wrong JSON type fails the whole document, which
// is logged as a warning with the document. The app's parents are linked.
base::Expected<ParseAppDefinitionResult> ParseAppDefinition(std::string_view document);

}  // namespace quorvel::appdevsession
