/*
 * Answers lookups by ID, by name under a parent, and by path over one flat element list, and turns
 * nested children into entries for such a list. Two tables map each key to a position; the Index
 * methods carry them through a change of the list. Lookups use the tables while the recorded size
 * and storage match the list, and scan it otherwise. A path is resolved downward by name, while
 * GetPath climbs the ParentID links.
 */
#include "internal/appdevsession/session.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "internal/appdevsession/value.h"

namespace quorvel::appdevsession {

const base::Error ErrSessionNotCreated = base::Error::New("session not created yet");
const base::Error ErrAppSessionElementNotFound = base::Error::New("element not found");
const base::Error ErrRemoveNonExistingElement =
    base::Error::New("cannot remove element that does not exist");

AppSessionElements::AppSessionElements(std::vector<AppSessionElement> elements) {
  if (!elements.empty()) {
    items_ = std::make_shared<std::vector<AppSessionElement>>(std::move(elements));
  }
}

AppSessionElements::AppSessionElements(std::initializer_list<AppSessionElement> elements)
    : AppSessionElements(std::vector<AppSessionElement>(elements)) {}

const AppSessionElement* AppSessionElements::begin() const {
  return items_ ? items_->data() : nullptr;
}

const AppSessionElement* AppSessionElements::end() const { return begin() + size(); }

const AppSessionElement& AppSessionElements::operator[](size_t i) const { return begin()[i]; }

size_t AppSessionElements::size() const { return items_ ? items_->size() : 0; }

AppSessionElements::operator const std::vector<AppSessionElement>&() const {
  static const std::vector<AppSessionElement> kNone;
  return items_ ? *items_ : kNone;
}

void AppSessionElements::push_back(AppSessionElement element) {
  if (!items_) {
    items_ = std::make_shared<std::vector<AppSessionElement>>();
  } else if (items_.use_count() > 1) {
    // Other holders keep the old list; this one appends to its own copy. The entries' nested lists
    // stay shared.
    items_ = std::make_shared<std::vector<AppSessionElement>>(*items_);
  }
  items_->push_back(std::move(element));
}

// An element 1 with children 2 and 4, where 2 holds 3, appends 2, 3, 4 with ParentIDs 1, 2, 1; the
// element itself is left out.
void AppSessionElement::AppendAllChildren(std::vector<AppSessionElement>* out) const {
  // Depth first without recursion: each level keeps its element and the
  // next child to visit.
  struct Level {
    const AppSessionElement* element;
    size_t next;
  };
  std::vector<Level> stack{{this, 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.element->Elements.size()) {
      stack.pop_back();
      continue;
    }
    const AppSessionElement& child = level.element->Elements[level.next++];
    AppSessionElement copy = child;
    copy.ParentID = std::to_string(level.element->ID);
    out->push_back(std::move(copy));
    // The push may move the stack's storage, so level must not be used after it. child stays
    // valid, as it lives in its parent's list.
    if (!child.Elements.empty()) stack.push_back({&child, 0});
  }
}

std::vector<AppSessionElement> AppSessionElement::GetAllChildren() const {
  std::vector<AppSessionElement> out;
  AppendAllChildren(&out);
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

namespace {

// The number that id spells in decimal without leading zeros, or none: no
// other text is the decimal form of an ID.
std::optional<uint64_t> DecimalID(std::string_view id) {
  if (id.empty() || (id.size() > 1 && id[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  // A sign is refused for an unsigned number, "12a" leaves end short of the text, and
  // 18446744073709551616 overflows; these give none, while "0" gives 0.
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return n;
}

}  // namespace

// Parent 7 and name "a b" give "7 a b", a root of that name "- a b". The first space ends the
// parent part, whatever the name holds.
std::string AppSession::Key(const std::optional<std::string>& parent, std::string_view name) {
  // The parent's digits never hold a space, so the key names one pair.
  std::string key = parent ? *parent : std::string("-");
  key += ' ';
  key += name;
  return key;
}

void AppSession::Reindex() {
  by_id_.clear();
  by_name_.clear();
  indexed_size_ = Elements.size();
  indexed_data_ = Elements.data();
  by_id_.reserve(Elements.size());
  by_name_.reserve(Elements.size());
  for (size_t i = 0; i < Elements.size(); ++i) {
    // emplace leaves a key that exists, so of equal entries the first in the list keeps its place,
    // as in a scan.
    by_id_.emplace(Elements[i].ID, i);
    by_name_.emplace(Key(Elements[i].ParentID, Elements[i].Name), i);
  }
}

// The tables hold positions, not pointers, so they fit the copied list too; only the storage
// address must be taken from this object's own list.
AppSession::AppSession(const AppSession& other)
    : ID(other.ID),
      Title(other.Title),
      Name(other.Name),
      Elements(other.Elements),
      ClientID(other.ClientID),
      by_id_(other.by_id_),
      by_name_(other.by_name_) {
  if (other.Indexed()) {
    indexed_size_ = Elements.size();
    indexed_data_ = Elements.data();
  } else {
    // No list has this size, so the tables are not used.
    indexed_size_ = SIZE_MAX;
  }
}

AppSession& AppSession::operator=(const AppSession& other) {
  // Moving the finished copy in hands over its storage, so the address it recorded still matches.
  if (this != &other) *this = AppSession(other);
  return *this;
}

void AppSession::IndexAppended(size_t first) {
  // Only the size is compared: growth may have moved the storage, which leaves positions as they
  // were. The new address is recorded below.
  if (indexed_size_ != first) return Reindex();
  for (size_t i = first; i < Elements.size(); ++i) {
    by_id_.emplace(Elements[i].ID, i);
    by_name_.emplace(Key(Elements[i].ParentID, Elements[i].Name), i);
  }
  indexed_size_ = Elements.size();
  indexed_data_ = Elements.data();
}

void AppSession::IndexReplaced(size_t position, const AppSessionElement& before) {
  const AppSessionElement& now = Elements[position];
  // A new value or label leaves the tables right. A new ID, name or parent may change which entry
  // is first for a key, so both tables are rebuilt.
  if (!Indexed() || now.ID != before.ID || now.Name != before.Name ||
      now.ParentID != before.ParentID) {
    Reindex();
  }
}

void AppSession::IndexRemoved(size_t position, const AppSessionElement& removed) {
  // Erasing from a vector keeps its storage, so tables that were current now differ from the list
  // by exactly one entry at the same address.
  if (indexed_size_ != Elements.size() + 1 || indexed_data_ != Elements.data()) return Reindex();
  // The entries after it moved up by one; the first of its parent and name
  // is now the next one of them, if any.
  if (auto it = by_id_.find(removed.ID); it != by_id_.end() && it->second == position) {
    by_id_.erase(it);
  }
  const std::string key = Key(removed.ParentID, removed.Name);
  bool first_of_key = false;
  if (auto it = by_name_.find(key); it != by_name_.end() && it->second == position) {
    by_name_.erase(it);
    first_of_key = true;
  }
  for (auto& [id, at] : by_id_) {
    if (at > position) --at;
  }
  for (auto& [name, at] : by_name_) {
    if (at > position) --at;
  }
  // This follows the shift, which would otherwise lower the new position too. Take a, b, a under
  // one parent and remove the first: b moves from 1 to 0, and the scan from 0 finds the other a at
  // 1. Nothing before position can match, because the removed entry was the first of its key.
  if (first_of_key) {
    for (size_t i = position; i < Elements.size(); ++i) {
      if (Elements[i].Name == removed.Name && Elements[i].ParentID == removed.ParentID) {
        by_name_.emplace(key, i);
        break;
      }
    }
  }
  indexed_size_ = Elements.size();
}

bool AppSession::Indexed() const {
  return indexed_size_ == Elements.size() && indexed_data_ == Elements.data();
}

const AppSessionElement* AppSession::FindByID(uint64_t id) const {
  if (Indexed()) {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &Elements[it->second];
  }
  for (const AppSessionElement& element : Elements) {
    if (element.ID == id) return &element;
  }
  return nullptr;
}

const AppSessionElement* AppSession::FindByID(std::string_view id) const {
  std::optional<uint64_t> n = DecimalID(id);
  return n ? FindByID(*n) : nullptr;
}

base::Expected<AppSessionElement> AppSession::GetElementByID(std::string_view id) const {
  if (const AppSessionElement* element = FindByID(id)) return *element;
  return base::Fail(base::Format("no element with ID \"%s\"", id));
}

const AppSessionElement* AppSession::GetElementByNameAndParent(
    std::string_view name, const AppSessionElement* parent) const {
  std::optional<std::string> parent_id;
  if (parent != nullptr) parent_id = std::to_string(parent->ID);
  if (Indexed()) {
    auto it = by_name_.find(Key(parent_id, name));
    return it == by_name_.end() ? nullptr : &Elements[it->second];
  }
  for (const AppSessionElement& element : Elements) {
    if (element.Name == name && element.ParentID == parent_id) return &element;
  }
  return nullptr;
}

base::Expected<AppSessionElement> AppSession::GetElementByPath(
    const std::vector<std::string>& path) const {
  const AppSessionElement* found = nullptr;
  // found starts null, so the first name is looked up among the roots; each result is then the
  // parent for the next name.
  for (const std::string& name : path) {
    found = GetElementByNameAndParent(name, found);
    if (found == nullptr) return base::Fail(ErrAppSessionElementNotFound);
  }
  // Only an empty path gets here with null, as a failed step returns inside the loop.
  if (found == nullptr) return base::Fail(ErrAppSessionElementNotFound);
  return *found;
}

std::optional<AppSessionElement> AppSession::GetParentOf(const AppSessionElement& element) const {
  if (!element.ParentID) return std::nullopt;
  if (const AppSessionElement* parent = FindByID(*element.ParentID)) return *parent;
  return std::nullopt;
}

std::vector<std::string> AppSession::GetPath(const AppSessionElement& element) const {
  // Names are gathered from the element upward and reversed at the end. Two entries that name each
  // other as parent stop the walk after two steps in a list of two, with three names.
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
  for (const AppSessionElement& element : Elements) element.AppendAllChildren(&out);
  return out;
}

}  // namespace quorvel::appdevsession
