// Command-line flags: long names with optional one-letter short forms,
// values of any type behind a small interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cli {

class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  virtual base::Expected<void> Set(std::string_view text) = 0;
  // The value-type name shown in help ("string", "int", "Log level").
  virtual std::string Type() const = 0;
  // A boolean flag takes no argument unless given as --name=value.
  virtual bool IsBool() const { return false; }
};

struct Flag {
  std::string name;
  char shorthand = 0;
  std::string usage;
  Value* value = nullptr;
  std::string default_text;  // the value's text when the flag was defined
  bool changed = false;
  bool hidden = false;
  // The values that shell completion offers; none: file names, or folders
  // only when complete_dirs is set.
  std::vector<std::string> value_completions;
  bool complete_dirs = false;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Binds an external value; the flag set does not own it.
  Flag& Var(Value* value, std::string name, char shorthand, std::string usage);
  Flag& BoolVar(bool* target, std::string name, char shorthand, bool def, std::string usage);
  Flag& StringVar(std::string* target, std::string name, char shorthand, std::string def,
                  std::string usage);
  Flag& IntVar(int* target, std::string name, char shorthand, int def, std::string usage);
  Flag& Uint64Var(uint64_t* target, std::string name, char shorthand, uint64_t def,
                  std::string usage);
  Flag& StringSliceVar(std::vector<std::string>* target, std::string name, char shorthand,
                       std::vector<std::string> def, std::string usage);

  Flag* Lookup(std::string_view name);
  Flag* LookupShort(char shorthand);
  bool Changed(std::string_view name);
  const std::vector<std::unique_ptr<Flag>>& flags() const { return flags_; }
  bool HasVisible() const;

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::unique_ptr<Value>> owned_;
};

// Help lines for the flags, aligned in columns, one line each.
std::string FlagUsages(const std::vector<const Flag*>& flags);

}  // namespace cli
