// A list of references that the values holding it share: a record whose
// list many answers hold at once (a session's elements, converted once per
// snapshot) copies a pointer, not the list. A change through it copies the
// list first when others hold it too, so a value that was handed out never
// changes under its readers.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace gqlserver {

template <typename T>
class SharedList {
 public:
  using List = std::vector<std::shared_ptr<T>>;

  SharedList() = default;
  explicit SharedList(std::shared_ptr<const List> list) : list_(std::move(list)) {}
  SharedList(List list) : list_(std::make_shared<const List>(std::move(list))) {}
  SharedList(std::initializer_list<std::shared_ptr<T>> items) : SharedList(List(items)) {}

  const List& list() const { return list_ ? *list_ : Empty(); }
  size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }
  const std::shared_ptr<T>& operator[](size_t i) const { return list()[i]; }

  std::shared_ptr<T>& operator[](size_t i) { return Own()[i]; }
  void push_back(std::shared_ptr<T> item) { Own().push_back(std::move(item)); }
  void clear() { list_.reset(); }

 private:
  static const List& Empty() {
    static const List kEmpty;
    return kEmpty;
  }
  // The list, made this value's own.
  List& Own() {
    if (!list_ || list_.use_count() > 1) list_ = std::make_shared<const List>(list());
    return const_cast<List&>(*list_);  // made here, and held by no other value
  }

  std::shared_ptr<const List> list_;
};

}  // namespace gqlserver
