#include "jsonread/jsonread.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace jsonread {

namespace {

// Builds the values as nlohmann's own DOM builder does (a repeated key keeps
// its place and takes the later value), stopped before a value passes a
// bound. An object's members grow by moving them: the library's own growth
// copies every value before it, since a member's constant key makes its move
// throw.
class BoundedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  BoundedBuilder(Json& root, const Bounds& bounds)
      : root_(root), bounds_(bounds), budget_(bounds.memory) {}

  bool null() { return Spend(kValueCost) && Put(nullptr); }
  bool boolean(bool v) { return Spend(kValueCost) && Put(v); }
  bool number_integer(number_integer_t v) { return Spend(kValueCost) && Put(v); }
  bool number_unsigned(number_unsigned_t v) { return Spend(kValueCost) && Put(v); }
  bool number_float(number_float_t v, const string_t&) { return Spend(kValueCost) && Put(v); }
  bool string(string_t& v) {
    return Spend(kValueCost + Heap(sizeof(string_t)) + Characters(v)) && Put(v);
  }
  // Text JSON has no binary values.
  bool binary(binary_t& v) { return Spend(kValueCost + Heap(v.size())) && Put(Json::binary(v)); }
  bool key(string_t& v) {
    if (++members_.back() > bounds_.members) return Stop(Failure::Kind::kMembers);
    if (!Spend(kMemberCost + Characters(v))) return false;
    auto& members = open_.back()->get_ref<Json::object_t&>();
    // A narrow object is looked through for the key; a wide one takes it at
    // its end, and its repeated keys are merged once it is whole, which
    // keeps an object's cost within n log n of its width.
    auto it = members.end();
    if (members.size() < kScannedMembers) {
      it = std::find_if(members.begin(), members.end(),
                        [&](const auto& member) { return member.first == v; });
    }
    if (it == members.end()) {
      if (members.size() == members.capacity()) {
        Json::object_t grown;
        grown.reserve(std::max<size_t>(1, 2 * members.capacity()));
        for (auto& member : members) grown.emplace_back(member.first, std::move(member.second));
        members.swap(grown);
      }
      members.emplace_back(v, nullptr);
      it = members.end() - 1;
    }
    slot_ = &it->second;
    return true;
  }
  bool start_object(std::size_t) { return Enter() && Open(Json::object()); }
  bool end_object() { return Merge(open_.back()->get_ref<Json::object_t&>()) && Leave(); }
  bool start_array(std::size_t) { return Enter() && Open(Json::array()); }
  bool end_array() { return Leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    text_ = e.what();
    return false;
  }

  // Whether a bound stopped the parse, and which.
  bool stopped() const { return stopped_; }
  Failure::Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  // What the heap takes for an object of n bytes: malloc's header, rounded
  // to 16 bytes, at least 32.
  static constexpr size_t Heap(size_t n) {
    return std::max<size_t>(32, (n + 8 + 15) & ~size_t{15});
  }
  // What a value takes in its container, which grows by doubling (old and
  // new room held at once).
  static constexpr size_t kValueCost = 3 * sizeof(Json);
  // A member is a key and a value side by side in its object's list; the
  // value charges its own part.
  static constexpr size_t kMemberCost = 3 * sizeof(std::pair<const string_t, Json>) - kValueCost;
  // Text past the string's own short room is a heap object of its own.
  static size_t Characters(const string_t& v) {
    static const size_t kShortText = string_t().capacity();
    return v.size() > kShortText ? Heap(v.size() + 1) : 0;
  }

  // Members an object may hold before new keys stop being looked for
  // among them.
  static constexpr size_t kScannedMembers = 32;

  // Merges the repeated keys of a whole wide object: each keeps its first
  // place and takes its last value, as it would have had it been looked for.
  bool Merge(Json::object_t& object) {
    // The list itself: the map's operator[] takes keys.
    auto& members = static_cast<Json::object_t::Container&>(object);
    if (members.size() <= kScannedMembers) return true;
    if (!Spend(Heap(members.size() * (sizeof(size_t) + 1)))) return false;
    std::vector<size_t> order(members.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return members[a].first < members[b].first; });
    std::vector<bool> repeated(members.size());
    bool any = false;
    for (size_t i = 0; i < order.size();) {
      size_t j = i + 1;
      while (j < order.size() && members[order[j]].first == members[order[i]].first) ++j;
      if (j > i + 1) {
        members[order[i]].second = std::move(members[order[j - 1]].second);
        for (size_t k = i + 1; k < j; ++k) repeated[order[k]] = true;
        any = true;
      }
      i = j;
    }
    if (!any) return true;
    // The keys are constant: the members that stay move into a new list,
    // beside the old one until it is whole.
    if (!Spend(Heap(members.size() * sizeof(Json::object_t::value_type)))) return false;
    Json::object_t::Container kept;
    kept.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      if (repeated[i]) continue;
      if (!Spend(Characters(members[i].first))) return false;
      kept.emplace_back(members[i].first, std::move(members[i].second));
    }
    members.swap(kept);
    return true;
  }

  bool Stop(Failure::Kind kind) {
    stopped_ = true;
    kind_ = kind;
    return false;
  }
  bool Spend(size_t cost) {
    if (cost > budget_) return Stop(Failure::Kind::kMemory);
    budget_ -= cost;
    return true;
  }
  bool Enter() {
    if (members_.size() >= bounds_.depth) return Stop(Failure::Kind::kDepth);
    members_.push_back(0);
    // The value, and its list of members or elements.
    return Spend(kValueCost + Heap(sizeof(std::vector<Json>)));
  }
  bool Leave() {
    members_.pop_back();
    open_.pop_back();
    return true;
  }
  bool Put(Json value) {
    Place(std::move(value));
    return true;
  }
  // The value as the root, an element of the open list, or the value of the
  // open object's last key.
  Json* Place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    if (open_.back()->is_array()) {
      auto& elements = open_.back()->get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool Open(Json container) {
    open_.push_back(Place(std::move(container)));
    return true;
  }

  Json& root_;
  const Bounds& bounds_;
  std::vector<Json*> open_;  // the open lists and objects, innermost last
  Json* slot_ = nullptr;     // the value of the open object's last key
  size_t budget_;
  // The members of each open object (and a count for each open list), one
  // a level.
  std::vector<size_t> members_;
  bool stopped_ = false;
  Failure::Kind kind_ = Failure::Kind::kSyntax;
  std::string text_;
};

}  // namespace

std::expected<Json, Failure> Parse(std::string_view text, const Bounds& bounds) {
  Json root;
  BoundedBuilder builder(root, bounds);
  bool ok = Json::sax_parse(text, &builder);
  if (builder.stopped()) return std::unexpected(Failure{builder.kind(), ""});
  if (!ok) return std::unexpected(Failure{Failure::Kind::kSyntax, builder.text()});
  return root;
}

}  // namespace jsonread
