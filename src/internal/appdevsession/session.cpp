#include "internal/appdevsession/session.h"

#include <algorithm>

#include "base/format.h"
#include "internal/appdevsession/value.h"

namespace quorvel::appdevsession {

const base::Error ErrSessionNotCreated = base::Error::New("session not created yet");
const base::Error ErrAppSessionElementNotFound = base::Error::New("element not found");
const base::Error ErrRemoveNonExistingElement =
    base::Error::New("cannot remove element that does not exist");

namespace {

void CollectChildren(const AppSessionElement& parent, std::vector<AppSessionElement>* out) {
  for (const AppSessionElement& child : parent.Elements) {
    AppSessionElement copy = child;
    copy.ParentID = std::to_string(parent.ID);
    out->push_back(std::move(copy));
    CollectChildren(child, out);
  }
}

}  // namespace

std::vector<AppSessionElement> AppSessionElement::GetAllChildren() const {
  std::vector<AppSessionElement> out;
  CollectChildren(*this, &out);
  return out;
}

std::string AppSessionElement::String() const {
  std::string out =
      "{ID: " + std::to_string(ID) + ", Name: " + Name + ", Label: " + Label + ", Type: " + Type;
  if (ParentID) out += ", ParentID: " + *ParentID;
  auto number = [&](const char* name, const std::optional<double>& v) {
    if (v) out += std::string(", ") + name + ": " + FormatFloat(*v);
  };
  auto text = [&](const char* name, const std::optional<std::string>& v) {
    if (v) out += std::string(", ") + name + ": " + base::Quote(*v);
  };
  number("NumberValue", NumberValue);
  text("StringValue", StringValue);
  number("SliderValue", SliderValue);
  text("HTMLValue", HTMLValue);
  number("SliderMinValue", SliderMinValue);
  number("SliderMaxValue", SliderMaxValue);
  if (!Elements.empty()) out += ", Elements: " + std::to_string(Elements.size());
  return out + "}";
}

const AppSessionElement* AppSession::FindByID(std::string_view id) const {
  for (const AppSessionElement& element : Elements) {
    if (std::to_string(element.ID) == id) return &element;
  }
  return nullptr;
}

base::Expected<AppSessionElement> AppSession::GetElementByID(std::string_view id) const {
  if (const AppSessionElement* element = FindByID(id)) return *element;
  return base::Fail(base::Format("no element with ID \"%s\"", id));
}

const AppSessionElement* AppSession::GetElementByNameAndParent(
    std::string_view name, const AppSessionElement* parent) const {
  for (const AppSessionElement& element : Elements) {
    if (element.Name != name) continue;
    if (parent == nullptr ? !element.ParentID : element.ParentID == std::to_string(parent->ID)) {
      return &element;
    }
  }
  return nullptr;
}

base::Expected<AppSessionElement> AppSession::GetElementByPath(
    const std::vector<std::string>& path) const {
  const AppSessionElement* found = nullptr;
  for (const std::string& name : path) {
    found = GetElementByNameAndParent(name, found);
    if (found == nullptr) return base::Fail(ErrAppSessionElementNotFound);
  }
  if (found == nullptr) return base::Fail(ErrAppSessionElementNotFound);
  return *found;
}

std::optional<AppSessionElement> AppSession::GetParentOf(const AppSessionElement& element) const {
  if (!element.ParentID) return std::nullopt;
  if (const AppSessionElement* parent = FindByID(*element.ParentID)) return *parent;
  return std::nullopt;
}

std::vector<std::string> AppSession::GetPath(const AppSessionElement& element) const {
  std::vector<std::string> path{element.Name};
  const AppSessionElement* current = &element;
  // A parent always has a smaller ID than its child; the bound only guards
  // against a list that breaks that rule.
  for (size_t steps = 0; steps < Elements.size() && current->ParentID; ++steps) {
    const AppSessionElement* parent = FindByID(*current->ParentID);
    if (parent == nullptr) break;
    path.push_back(parent->Name);
    current = parent;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<AppSessionElement> AppSession::GetAllChildren() const {
  std::vector<AppSessionElement> out;
  for (const AppSessionElement& element : Elements) CollectChildren(element, &out);
  return out;
}

}  // namespace quorvel::appdevsession
