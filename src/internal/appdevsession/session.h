// The live app session: its elements as one flat list, each linked to its
// parent by the parent's ID in decimal, and the lookups on that list.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace quorvel::appdevsession {

extern const base::Error ErrSessionNotCreated;          // "session not created yet"
extern const base::Error ErrAppSessionElementNotFound;  // "element not found"
extern const base::Error
    ErrRemoveNonExistingElement;  // "cannot remove element that does not exist"

struct AppSessionElement;

// The nested children of an element. Copies share one list, so that copying
// an entry, a lookup's result or an event costs the same whatever lies below
// it; a change through a copy that shares the list copies the list first.
class AppSessionElements {
 public:
  AppSessionElements() = default;
  AppSessionElements(std::vector<AppSessionElement> elements);  // NOLINT: a list is its children
  AppSessionElements(std::initializer_list<AppSessionElement> elements);

  const AppSessionElement* begin() const;
  const AppSessionElement* end() const;
  size_t size() const;
  bool empty() const { return size() == 0; }
  const AppSessionElement& operator[](size_t i) const;
  operator const std::vector<AppSessionElement>&() const;  // NOLINT: read as a list
  void push_back(AppSessionElement element);

 private:
  std::shared_ptr<std::vector<AppSessionElement>> items_;
};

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
  AppSessionElements Elements;
  std::optional<double> SliderMinValue;
  std::optional<double> SliderMaxValue;

  // Copies of all descendants in pre-order, taken from the nested children,
  // each with its ParentID set to its parent's ID.
  std::vector<AppSessionElement> GetAllChildren() const;
  // Appends them to out instead.
  void AppendAllChildren(std::vector<AppSessionElement>* out) const;
  // A one-line form for logs.
  std::string String() const;
};

struct AppSession {
  AppSession() = default;
  // A copy keeps the tables only where they hold for the list it copies.
  AppSession(const AppSession& other);
  AppSession& operator=(const AppSession& other);
  AppSession(AppSession&&) noexcept = default;
  AppSession& operator=(AppSession&&) noexcept = default;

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

  // The first entry whose ID in decimal is exactly id, or null; the entry
  // stays valid while the list does not change.
  const AppSessionElement* FindByID(std::string_view id) const;
  const AppSessionElement* FindByID(uint64_t id) const;
  // The first entry of that name under that parent (none: a root), or null.
  const AppSessionElement* GetElementByNameAndParent(std::string_view name,
                                                     const AppSessionElement* parent) const;
  // Rebuilds the lookup tables over the list as it stands. The store keeps
  // them current after each change of the list (the three below cost only
  // what the change touched); lookups use them only while the list keeps
  // the size and storage it had then, and scan the list otherwise. A list
  // edited in place (an entry's ID, name or parent changed) must be indexed
  // again.
  void Reindex();
  // After entries were appended from position `first` on.
  void IndexAppended(size_t first);
  // After the entry at `position` was replaced; `before` is what stood there.
  void IndexReplaced(size_t position, const AppSessionElement& before);
  // After the entry `removed` was erased from `position`.
  void IndexRemoved(size_t position, const AppSessionElement& removed);

 private:
  static std::string Key(const std::optional<std::string>& parent, std::string_view name);
  bool Indexed() const;

  size_t indexed_size_ = 0;
  const AppSessionElement* indexed_data_ = nullptr;
  std::unordered_map<uint64_t, size_t> by_id_;       // first position of each ID
  std::unordered_map<std::string, size_t> by_name_;  // first position of each parent and name
};

}  // namespace quorvel::appdevsession
