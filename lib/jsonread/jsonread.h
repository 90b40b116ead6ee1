// Reads JSON of a peer into nlohmann's ordered values within bounds that the
// caller names, each enforced while the values are built: a text is refused
// before it nests too deep, before an object grows too wide, and before its
// values take more memory than allowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace jsonread {

using Json = nlohmann::ordered_json;

struct Bounds {
  // Levels of lists and objects.
  size_t depth = 512;
  // Members of one object. A repeated key must be found among the others:
  // past 32 members, by sorting the keys once the object is whole, so an
  // object costs n log n of its width.
  size_t members = SIZE_MAX;
  // What the values may take, charged as they are built: a value and its
  // container's room (which grows by doubling, so old and new room count),
  // a string's heap objects. About three times what they end up holding.
  size_t memory = SIZE_MAX;
};

struct Failure {
  enum class Kind { kSyntax, kDepth, kMembers, kMemory };
  Kind kind;
  std::string text;  // for kSyntax, the decoder's own
};

std::expected<Json, Failure> Parse(std::string_view text, const Bounds& bounds);

}  // namespace jsonread
