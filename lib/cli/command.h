// A tree of commands: nested commands, groups, persistent and local flags,
// generated help and usage, and the invocation order
//   flags -> help (help flag, or no run function) -> initializers ->
//   argument check -> persistent pre-run -> run.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/flags.h"

namespace cli {

class Command;
using Args = std::vector<std::string>;
using RunFunc = std::function<base::Expected<void>(Command&, const Args&)>;
// A run function over the record that a command's flags and checks fill.
template <class Options>
using OptionsRunFunc = std::function<base::Expected<void>(const Options&)>;

// The error of a check that asks for help ("flag: help requested").
extern const base::Error ErrHelp;

struct Group {
  std::string id;
  std::string title;
};

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;
  std::string short_help;
  std::string long_help;
  std::vector<std::string> aliases;
  std::string example;  // shown as it stands under "Examples:" in the usage
  std::string group_id;
  bool hidden = false;
  bool disable_flag_parsing = false;  // every word after the command is positional
  RunFunc args;  // positional-argument check; empty: any arguments, see Execute
  // The check of a command without a run function, given its positional words
  // when there are any: an error fails the command, where it would otherwise
  // print its help (`args` never runs for such a command).
  RunFunc group_args;
  RunFunc run;
  RunFunc persistent_pre_run;

  void AddCommand(Command& child);
  // Attaches a child that this command owns from now on.
  Command& AddCommand(std::unique_ptr<Command> child);
  // Keeps `value` (what the command's flags and checks write into, such as
  // its options record) for as long as the command.
  template <class T>
  T& Keep(T value) {
    auto kept = std::make_shared<T>(std::move(value));
    T& ref = *kept;
    kept_.push_back(std::move(kept));
    return ref;
  }
  void AddGroup(std::string id, std::string title);
  // Functions run once per invocation of a runnable command, after flags.
  void OnInitialize(std::function<void()> fn);

  FlagSet& Flags() { return local_flags_; }
  FlagSet& PersistentFlags() { return persistent_flags_; }
  // Looks a flag up among the local, persistent and inherited flags.
  Flag* LookupFlag(std::string_view name);
  Flag* LookupShortFlag(char shorthand);

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  const std::vector<Command*>& Commands() const { return children_; }
  bool Runnable() const { return static_cast<bool>(run); }
  bool HasAvailableSubCommands() const;
  bool HasAlias(std::string_view name) const;

  std::string UsageString();
  std::string HelpString();

  void SetOut(std::FILE* out) { out_ = out; }
  void SetErr(std::FILE* err) { err_ = err; }
  std::FILE* Out() const;
  std::FILE* Err() const;

  // Runs the command line `argv` (without the program name) on this root.
  base::Expected<void> Execute(const Args& argv);

 private:
  Command* FindChild(std::string_view word) const;
  std::vector<const Flag*> LocalAndPersistentFlags() const;
  std::vector<const Flag*> InheritedFlags() const;
  void EnsureDefaults();
  // The index of the first word that is neither a flag nor a flag's value.
  size_t FirstWord(const Args& args);
  Command* Find(Args& args);
  base::Expected<Args> ParseFlags(const Args& args);
  base::Expected<void> Run(const Args& args);

  Command* parent_ = nullptr;
  std::vector<Command*> children_;
  std::vector<std::unique_ptr<Command>> owned_children_;
  std::vector<std::shared_ptr<void>> kept_;
  std::vector<Group> groups_;
  std::vector<std::function<void()>> initializers_;
  FlagSet local_flags_;
  FlagSet persistent_flags_;
  bool help_ = false;
  bool defaults_added_ = false;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
};

// Positional-argument checks.
base::Expected<void> NoArgs(Command& cmd, const Args& args);
RunFunc MaximumNArgs(int n);
RunFunc MinimumNArgs(int n);
RunFunc ExactArgs(int n);
RunFunc RangeArgs(int min, int max);

}  // namespace cli
