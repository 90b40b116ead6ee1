/*
 * Stores flag text in variables that the caller owns, and formats the help lines for the flags.
 * Each typed definer writes the default to its target, wraps the target in a Value kept in owned_
 * and passes it to Var, which builds the Flag. That order matters, because Var reads the default
 * text back through the value. The values keep plain pointers, so a target must outlive every use
 * of its flag.
 */
#include "cli/flags.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"

namespace cli {
namespace {

class BoolValue : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  // Six exact spellings stand for each state; others, such as "tRUE" or empty text, fail and leave
  // the target as it was.
  base::Expected<void> Set(std::string_view t) override {
    if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") {
      *p_ = true;
    } else if (t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" || t == "False") {
      *p_ = false;
    } else {
      return base::Fail(base::Format("parse error on %q: not a boolean", t));
    }
    return {};
  }
  std::string Type() const override { return "bool"; }
  bool IsBool() const override { return true; }

 private:
  bool* p_;
};

class StringValue : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  std::string String() const override { return *p_; }
  base::Expected<void> Set(std::string_view t) override {
    p_->assign(t);
    return {};
  }
  std::string Type() const override { return "string"; }

 private:
  std::string* p_;
};

// A decimal integer of type T; `type` is its name in help ("int", "uint").
template <typename T>
class IntegerValue : public Value {
 public:
  IntegerValue(T* p, const char* type) : p_(p), type_(type) {}
  std::string String() const override { return std::to_string(*p_); }
  base::Expected<void> Set(std::string_view t) override {
    // Parsing into a local keeps the target unchanged when the text is refused.
    T v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The end check refuses trailing text, as in "12x", where parsing stops at "x". A leading
    // space or "+" fails, as does a minus for an unsigned T; a number out of range for T gets the
    // same message.
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) {
      return base::Fail(base::Format("parse error on %q: not an integer", t));
    }
    *p_ = v;
    return {};
  }
  std::string Type() const override { return type_; }

 private:
  T* p_;
  const char* type_;
};

// Repeated flags append; each value may hold several entries separated by ",".
class StringSliceValue : public Value {
 public:
  explicit StringSliceValue(std::vector<std::string>* p) : p_(p) {}
  std::string String() const override {
    std::string s = "[";
    for (size_t i = 0; i < p_->size(); ++i) s += (i ? "," : "") + (*p_)[i];
    return s + "]";
  }
  base::Expected<void> Set(std::string_view t) override {
    // The first Set drops the default and later ones append: with default [a], setting "b" and
    // then "c,d" gives [b,c,d].
    if (!set_) p_->clear();
    set_ = true;
    size_t start = 0;
    while (true) {
      size_t comma = t.find(',', start);
      // For "c,d" the first pass takes one character from 0; the second starts at 2 with comma at
      // npos, and substr cuts the huge count at the end of the text. Empty text adds one empty
      // entry.
      p_->emplace_back(t.substr(start, comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return {};
  }
  std::string Type() const override { return "strings"; }

 private:
  std::vector<std::string>* p_;
  bool set_ = false;
};

}  // namespace

Flag& FlagSet::Var(Value* value, std::string name, char shorthand, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->usage = std::move(usage);
  f->value = value;
  // Taken now, before a Set can change the target, so that help still shows the default
  // afterwards.
  f->default_text = value->String();
  // Each Flag has its own allocation, so the returned reference stays valid when flags_ grows.
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::BoolVar(bool* target, std::string name, char shorthand, bool def,
                       std::string usage) {
  *target = def;
  owned_.push_back(std::make_unique<BoolValue>(target));
  return Var(owned_.back().get(), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::StringVar(std::string* target, std::string name, char shorthand, std::string def,
                         std::string usage) {
  *target = std::move(def);
  owned_.push_back(std::make_unique<StringValue>(target));
  return Var(owned_.back().get(), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::IntVar(int* target, std::string name, char shorthand, int def, std::string usage) {
  *target = def;
  owned_.push_back(std::make_unique<IntegerValue<int>>(target, "int"));
  return Var(owned_.back().get(), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::Uint64Var(uint64_t* target, std::string name, char shorthand, uint64_t def,
                         std::string usage) {
  *target = def;
  owned_.push_back(std::make_unique<IntegerValue<uint64_t>>(target, "uint"));
  return Var(owned_.back().get(), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::StringSliceVar(std::vector<std::string>* target, std::string name, char shorthand,
                              std::vector<std::string> def, std::string usage) {
  *target = std::move(def);
  owned_.push_back(std::make_unique<StringSliceValue>(target));
  return Var(owned_.back().get(), std::move(name), shorthand, std::move(usage));
}

Flag* FlagSet::Lookup(std::string_view name) {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShort(char shorthand) {
  for (auto& f : flags_) {
    // Zero marks a flag without a short form, so looking up 0 finds nothing rather than the first
    // such flag.
    if (f->shorthand != 0 && f->shorthand == shorthand) return f.get();
  }
  return nullptr;
}

bool FlagSet::Changed(std::string_view name) {
  Flag* f = Lookup(name);
  return f != nullptr && f->changed;
}

bool FlagSet::HasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](auto& f) { return !f->hidden; });
}

std::string FlagUsages(const std::vector<const Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> rows;
  size_t width = 0;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    // With a shorthand or without, the prefix is eight characters long, which lines up the long
    // names.
    std::string left = f->shorthand ? std::string("  -") + f->shorthand + ", --" : "      --";
    left += f->name;
    if (!f->value->IsBool()) left += " " + f->value->Type();
    std::string right = f->usage;
    // Decided on the text alone, whatever the type: a default that reads as empty, false, 0 or []
    // is not shown.
    bool zero = f->default_text.empty() || f->default_text == "false" || f->default_text == "0" ||
                f->default_text == "[]";
    if (!zero) {
      right += f->value->Type() == "string" ? " (default " + base::Quote(f->default_text) + ")"
                                            : " (default " + f->default_text + ")";
    }
    width = std::max(width, left.size());
    rows.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (auto& [left, right] : rows) {
    out += left;
    // Three spaces follow the longest left part: with width 14, a left part of 10 gets 7.
    out.append(width - left.size() + 3, ' ');
    out += right;
    out += '\n';
  }
  return out;
}

}  // namespace cli
