// The live app session: its elements as one flat list, each linked to its
// parent by the parent's ID in decimal, and the lookups on that list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::appdevsession {

extern const base::Error ErrSessionNotCreated;          // "session not created yet"
extern const base::Error ErrAppSessionElementNotFound;  // "element not found"
extern const base::Error
    ErrRemoveNonExistingElement;  // "cannot remove element that does not exist"

struct AppSessionElement {
  uint64_t ID = 0;
  uint64_t AppSessionID = 0;
  std::optional<std::string> ParentID;  // the parent's ID in decimal; none for a root
  std::string Name;
  std::string Label;
  std::string Type;  // "number", "string", "html", "slider", "action" or "container"
  std::optional<double> NumberValue;
  std::optional<std::string> StringValue;
  std::optional<double> SliderValue;
  std::optional<std::string> HTMLValue;
  // Nested children. They serve only to make the flat entries of the
  // descendants when an element is created or added; nothing reads or
  // updates them afterwards.
  std::vector<AppSessionElement> Elements;
  std::optional<double> SliderMinValue;
  std::optional<double> SliderMaxValue;

  // Copies of all descendants in pre-order, taken from the nested children,
  // each with its ParentID set to its parent's ID.
  std::vector<AppSessionElement> GetAllChildren() const;
  // A one-line form for logs.
  std::string String() const;
};

struct AppSession {
  uint64_t ID = 0;
  std::string Title;
  std::string Name;
  std::vector<AppSessionElement> Elements;  // the flat list
  std::string ClientID;

  // A copy of the first entry whose ID in decimal is exactly id; else
  // "no element with ID \"<id>\"".
  base::Expected<AppSessionElement> GetElementByID(std::string_view id) const;
  // The first name must be a root, each further one a child of the element
  // found before it; ErrAppSessionElementNotFound otherwise.
  base::Expected<AppSessionElement> GetElementByPath(const std::vector<std::string>& path) const;
  // The entry that the element's ParentID names, if any.
  std::optional<AppSessionElement> GetParentOf(const AppSessionElement& element) const;
  // Names from the root down to the element, following ParentID links; the
  // walk stops at the first parent that is not in the list.
  std::vector<std::string> GetPath(const AppSessionElement& element) const;
  // GetAllChildren of every entry, in list order.
  std::vector<AppSessionElement> GetAllChildren() const;

 private:
  const AppSessionElement* GetElementByNameAndParent(std::string_view name,
                                                     const AppSessionElement* parent) const;
  const AppSessionElement* FindByID(std::string_view id) const;
};

}  // namespace quorvel::appdevsession
