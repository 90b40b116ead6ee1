/*
 * Turns a command line into a call of one command in a tree, and builds the usage and help texts
 * from the same tree. Execute adds the default commands, Find takes the command names out of the
 * words, and Run parses the flags among the rest, then checks the arguments and calls the hooks,
 * stopping at the first error. Flag lookup, output streams and command paths climb the parent_
 * links, so their results depend on where a command is attached.
 */
#include "cli/command.h"

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "cli/completion.h"
#include "cli/words.h"

namespace cli {

const base::Error ErrHelp = base::Error::New("flag: help requested");

namespace {

using internal::Write;

// The early test also keeps n - s.size() from wrapping around when the name is longer than the
// column.
std::string Rpad(const std::string& s, size_t n) {
  return s.size() >= n ? s : s + std::string(n - s.size(), ' ');
}

// Edit distance kept in two rows: while row i is filled, prev holds the distances from the first i
// - 1 characters of a to each prefix of b. "runn" against "run" gives 1.
size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    // The finished row moves to prev, which is why the result is read there; with an empty a the
    // loop never runs and prev still holds b.size().
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

using internal::IsFlagWord;

}  // namespace

// Only a pointer is stored, so the caller must keep the child alive for as long as the tree is
// used.
void Command::AddCommand(Command& child) {
  child.parent_ = this;
  children_.push_back(&child);
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // Linking before the move is fine: moving the unique_ptr leaves the Command at its address, so
  // the pointer in children_ stays valid.
  AddCommand(*child);
  owned_children_.push_back(std::move(child));
  return *owned_children_.back();
}

void Command::AddGroup(std::string id, std::string title) {
  groups_.push_back({std::move(id), std::move(title)});
}

void Command::OnInitialize(std::function<void()> fn) { initializers_.push_back(std::move(fn)); }

std::string Command::Name() const {
  // Without a space, sp is npos and the whole of `use` is the name; "run [dir]" gives "run".
  size_t sp = use.find(' ');
  return use.substr(0, sp);
}

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

std::string Command::UseLine() const {
  std::string rest;
  size_t sp = use.find(' ');
  // rest keeps its leading space, so "run [dir]" under "tool" joins up as "tool run [dir]".
  if (sp != std::string::npos) rest = use.substr(sp);
  std::string line = (parent_ ? parent_->CommandPath() + " " : std::string()) + Name() + rest;
  bool has_flags =
      local_flags_.HasVisible() || persistent_flags_.HasVisible() || !InheritedFlags().empty();
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command& Command::Root() { return parent_ ? parent_->Root() : *this; }

// A group counts only if something visible below it can run, found by recursion, so an empty group
// is left out of listings.
bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](Command* c) {
    return !c->hidden && (c->Runnable() || c->HasAvailableSubCommands());
  });
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

// The nearest stream set on the way to the root wins, so setting it on the root redirects each
// command that has none of its own.
std::FILE* Command::Out() const {
  if (out_) return out_;
  return parent_ ? parent_->Out() : stdout;
}

std::FILE* Command::Err() const {
  if (err_) return err_;
  return parent_ ? parent_->Err() : stderr;
}

Command* Command::FindChild(std::string_view word) const {
  for (Command* c : children_) {
    if (c->Name() == word || c->HasAlias(word)) return c;
  }
  return nullptr;
}

Flag* Command::LookupShortFlag(char c) {
  if (Flag* f = local_flags_.LookupShort(c)) return f;
  for (Command* p = this; p != nullptr; p = p->parent_) {
    if (Flag* f = p->persistent_flags_.LookupShort(c)) return f;
  }
  return nullptr;
}

// The order is the precedence: local flags, then persistent flags from this command up to the
// root, so a nearer definition hides one of the same name further up.
Flag* Command::LookupFlag(std::string_view name) {
  if (Flag* f = local_flags_.Lookup(name)) return f;
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.Lookup(name)) return f;
  }
  return nullptr;
}

std::vector<const Flag*> Command::LocalAndPersistentFlags() const {
  std::vector<const Flag*> out;
  for (auto& f : local_flags_.flags()) out.push_back(f.get());
  for (auto& f : persistent_flags_.flags()) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return out;
}

std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> out;
  // Starts at the parent, because this command's own persistent flags already appear in
  // LocalAndPersistentFlags.
  for (Command* c = parent_; c != nullptr; c = c->parent_) {
    for (auto& f : c->persistent_flags_.flags()) {
      if (!f->hidden) out.push_back(f.get());
    }
  }
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return out;
}

void Command::EnsureDefaults() {
  // Later calls return here without visiting the children, so attach children before the first
  // call for them to be reached from this command.
  if (defaults_added_) return;
  defaults_added_ = true;
  // A command that defines its own "help" flag keeps it.
  if (!local_flags_.Lookup("help")) {
    local_flags_.BoolVar(&help_, "help", 'h', false, "help for " + Name());
  }
  for (Command* c : children_) c->EnsureDefaults();
}

std::string Command::UsageString() {
  EnsureDefaults();
  std::string s = "Usage:";
  if (Runnable()) s += "\n  " + UseLine();
  if (HasAvailableSubCommands()) s += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    s += "\n\nAliases:\n  " + Name();
    for (auto& a : aliases) s += ", " + a;
  }
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  if (HasAvailableSubCommands()) {
    std::vector<Command*> cmds;
    // The name column is at least 11 wide and grows to the longest name listed, so the
    // descriptions line up across groups.
    size_t pad = 11;
    for (Command* c : children_) {
      if (c->hidden || !(c->Runnable() || c->HasAvailableSubCommands())) continue;
      cmds.push_back(c);
      pad = std::max(pad, c->Name().size());
    }
    std::sort(cmds.begin(), cmds.end(),
              [](Command* a, Command* b) { return a->Name() < b->Name(); });
    auto list = [&](std::string_view title, std::string_view gid) {
      std::string block;
      for (Command* c : cmds) {
        // The match is exact, so a command with a group_id is listed only if AddGroup registered
        // that same id.
        if (c->group_id != gid) continue;
        block += "\n  " + Rpad(c->Name(), pad) + " " + c->short_help;
      }
      // A group with no visible command leaves no title behind.
      if (!block.empty()) s += "\n\n" + std::string(title) + block;
    };
    if (groups_.empty()) {
      list("Available Commands:", "");
    } else {
      for (auto& g : groups_) list(g.title, g.id);
      list("Other Commands:", "");
    }
  }
  auto local = LocalAndPersistentFlags();
  if (std::any_of(local.begin(), local.end(), [](const Flag* f) { return !f->hidden; })) {
    std::string u = FlagUsages(local);
    // The last character is dropped because the next section, or the closing newline, brings its
    // own line break.
    u.pop_back();
    s += "\n\nFlags:\n" + u;
  }
  auto inherited = InheritedFlags();
  if (!inherited.empty()) {
    std::string u = FlagUsages(inherited);
    u.pop_back();
    s += "\n\nGlobal Flags:\n" + u;
  }
  if (HasAvailableSubCommands()) {
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  s += "\n";
  return s;
}

std::string Command::HelpString() {
  std::string text = long_help.empty() ? short_help : long_help;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) {
    text.pop_back();
  }
  std::string s;
  if (!text.empty()) s = text + "\n\n";
  if (Runnable() || !children_.empty()) s += UsageString();
  return s;
}

size_t Command::FirstWord(const Args& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    // Nothing after "--" can name a command; args.size() stands for "no such word".
    if (w == "--") return args.size();
    if (!IsFlagWord(w)) return i;
    if (w.find('=') != std::string::npos) continue;
    Flag* f = w[1] == '-' ? LookupFlag(std::string_view(w).substr(2))
                          : (w.size() == 2 ? LookupShortFlag(w[1]) : nullptr);
    // For {"-l", "debug", "run"} this moves i past "debug", and the result is 2; without it
    // "debug" would be looked up as a command.
    if (f && !f->value->IsBool()) ++i;  // skip the flag's value
  }
  return args.size();
}

Command* Command::Find(Args& args) {
  Command* cmd = this;
  while (true) {
    size_t i = cmd->FirstWord(args);
    if (i == args.size()) break;
    Command* next = cmd->FindChild(args[i]);
    if (!next) break;
    // Only the command name goes; flags typed before it stay for the command that is finally
    // reached. {"-l", "debug", "run", "dir"} becomes {"-l", "debug", "dir"}.
    args.erase(args.begin() + static_cast<long>(i));
    cmd = next;
  }
  return cmd;
}

base::Expected<Args> Command::ParseFlags(const Args& args) {
  Args positional;
  auto set = [&](Flag* f, std::string_view value) -> base::Expected<void> {
    auto r = f->value->Set(value);
    if (!r) {
      std::string name =
          f->shorthand ? std::string("-") + f->shorthand + ", --" + f->name : "--" + f->name;
      return base::Fail(base::Error::Wrap(
          base::Format("invalid argument %q for %q flag: %s", value, name, r.error().text()),
          r.error()));
    }
    // Reached only once the value was accepted, so a refused value does not mark the flag as
    // changed.
    f->changed = true;
    return {};
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (!IsFlagWord(w)) {
      positional.push_back(w);
      continue;
    }
    if (w[1] == '-') {
      std::string_view body = std::string_view(w).substr(2);
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = LookupFlag(name);
      if (!f) return base::Fail(base::Format("unknown flag: --%s", name));
      // An "=" always supplies the value, even an empty one, and is how a boolean can be given
      // something other than "true".
      if (eq != std::string_view::npos) {
        BASE_TRY(set(f, body.substr(eq + 1)));
      } else if (f->value->IsBool()) {
        BASE_TRY(set(f, "true"));
      } else if (i + 1 < args.size()) {
        // The next word is consumed whatever it looks like, even with a leading dash.
        BASE_TRY(set(f, args[++i]));
      } else {
        return base::Fail(base::Format("flag needs an argument: --%s", name));
      }
      continue;
    }
    // One or more short flags: -abc, -lvalue, -l value, -l=value.
    for (size_t j = 1; j < w.size(); ++j) {
      Flag* f = LookupShortFlag(w[j]);
      if (!f) {
        return base::Fail(
            base::Format("unknown shorthand flag: %q in %s", std::string_view(&w[j], 1), w));
      }
      std::string_view rest = std::string_view(w).substr(j + 1);
      if (!rest.empty() && rest[0] == '=') {
        BASE_TRY(set(f, rest.substr(1)));
        break;
      }
      if (f->value->IsBool()) {
        // A boolean takes no value from the word, so the next letter is read as a flag of its own:
        // "-vc3" sets v, then gives c the value "3".
        BASE_TRY(set(f, "true"));
        continue;
      }
      if (!rest.empty()) {
        BASE_TRY(set(f, rest));
      } else if (i + 1 < args.size()) {
        BASE_TRY(set(f, args[++i]));
      } else {
        return base::Fail(base::Format("flag needs an argument: %q in -%s",
                                       std::string_view(&w[j], 1), std::string_view(&w[j], 1)));
      }
      break;
    }
  }
  return positional;
}

base::Expected<void> Command::Run(const Args& args) {
  BASE_ASSIGN_OR_RETURN(Args positional,
                        disable_flag_parsing ? base::Expected<Args>(args) : ParseFlags(args));
  // The check is called only with at least one word, so a group_args function may read args[0]
  // without testing for it.
  if (!help_ && !Runnable() && group_args && !positional.empty()) {
    BASE_TRY(group_args(*this, positional));
  }
  // Help wins over everything below: neither initializers nor argument check have run when it is
  // printed.
  if (help_ || !Runnable()) {
    Write(Out(), HelpString());
    return {};
  }
  // The initializers come from the root, whichever command runs, and see flag values that are
  // already parsed.
  for (auto& init : Root().initializers_) init();
  if (this->args) BASE_TRY(this->args(*this, positional));
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->persistent_pre_run) {
      // The nearest hook on the way up is the only one called; a hook on a subcommand replaces its
      // ancestors' hooks. It receives the command being run, not the one that defines it.
      BASE_TRY(c->persistent_pre_run(*this, positional));
      break;
    }
  }
  return run(*this, positional);
}

base::Expected<void> Command::Execute(const Args& argv) {
  // The default commands must join the tree before EnsureDefaults walks it, so that the walk
  // reaches them too.
  if (!parent_) AddDefaultCommands(*this);
  EnsureDefaults();
  // A copy, because Find erases the command names from it.
  Args args = argv;
  Command* cmd = Find(args);
  // A word after the root that names no command is an error, before any
  // flag of a command could be misread.
  if (cmd == this && !children_.empty() && !this->args) {
    // Find stopped at the root, so this word matched no child. A root with its own `args` check
    // skips this block and judges its words itself.
    if (size_t i = FirstWord(args); i < args.size()) {
      const std::string& w = args[i];
      // The suggestions are the tool's own names, shown with their lines.
      std::string suggestions;
      for (Command* c : children_) {
        if (c->hidden) continue;
        // The second test catches abbreviations: "comp" is six edits from "completion" but is its
        // beginning.
        if (Levenshtein(w, c->Name()) <= 2 || c->Name().starts_with(w)) {
          suggestions += "\t" + c->Name() + "\n";
        }
      }
      if (suggestions.empty()) {
        return base::Fail(base::Errorf("unknown command %q for %q", w, CommandPath()));
      }
      return base::Fail(base::Errorf("unknown command %q for %q\n\nDid you mean this?\n%s", w,
                                     CommandPath(), base::OwnText{suggestions}));
    }
  }
  return cmd->Run(args);
}

// Assign this function itself, not a lambda around it: shell completion compares a command's check
// with &NoArgs to decide whether to offer file names.
base::Expected<void> NoArgs(Command& cmd, const Args& args) {
  if (!args.empty()) {
    return base::Fail(base::Format("unknown command %q for %q", args[0], cmd.CommandPath()));
  }
  return {};
}

RunFunc MaximumNArgs(int n) {
  return [n](Command&, const Args& args) -> base::Expected<void> {
    // The cast makes the comparison signed, like n.
    if (static_cast<int>(args.size()) > n) {
      return base::Fail(base::Format("accepts at most %d arg(s), received %d", n, args.size()));
    }
    return {};
  };
}

RunFunc MinimumNArgs(int n) {
  return [n](Command&, const Args& args) -> base::Expected<void> {
    if (static_cast<int>(args.size()) < n) {
      return base::Fail(
          base::Format("requires at least %d arg(s), only received %d", n, args.size()));
    }
    return {};
  };
}

RunFunc ExactArgs(int n) {
  return [n](Command&, const Args& args) -> base::Expected<void> {
    if (static_cast<int>(args.size()) != n) {
      return base::Fail(base::Format("accepts %d arg(s), received %d", n, args.size()));
    }
    return {};
  };
}

RunFunc RangeArgs(int min, int max) {
  return [min, max](Command&, const Args& args) -> base::Expected<void> {
    int k = static_cast<int>(args.size());
    // Both ends are inclusive: RangeArgs(1, 2) accepts one or two words.
    if (k < min || k > max) {
      return base::Fail(base::Format("accepts between %d and %d arg(s), received %d", min, max, k));
    }
    return {};
  };
}

}  // namespace cli
