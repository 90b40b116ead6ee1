/*
 * Computes what could come next on a partly typed command line, and supplies the bash, zsh and
 * fish scripts that ask for it. A script calls the program with the hidden __complete command and
 * the words up to the cursor. Walk then replays the finished words to learn which command and
 * flags they reach, and CompletionCandidates chooses between flag values, flags and command names
 * for the last word. The answer is one candidate per line, with a description after a tab where
 * there is one, and a final ":" line that tells the shell whether to offer files.
 * AddDefaultCommands attaches these commands, along with help, to a root.
 */
#include "cli/completion.h"

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "cli/words.h"

namespace cli {
namespace {

// These numbers are sent to the shell scripts, which compare them as literal text: a change here
// must be made in the three scripts too.
constexpr int kDirectiveDefault = 0;
constexpr int kDirectiveNoFileComp = 4;
constexpr int kDirectiveFilterDirs = 16;

using internal::Write;

// Only the first line of a description goes into a candidate line.
std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

using internal::IsFlagWord;

// Matches names and aliases by the same rule as Command::FindChild, which is private to Command.
Command* Child(const Command& cmd, std::string_view word) {
  for (Command* c : cmd.Commands()) {
    if (c->Name() == word || c->HasAlias(word)) return c;
  }
  return nullptr;
}

// Follows the words down the tree until one has a leading dash or names no child. *used counts the
// words matched, so callers compare it with words.size(): {"grp", "nope"} gives grp with *used =
// 1.
Command* FindByPath(Command& root, const Args& words, size_t* used) {
  Command* cmd = &root;
  *used = 0;
  for (const std::string& w : words) {
    if (w.starts_with("-")) break;
    Command* next = Child(*cmd, w);
    if (!next) break;
    cmd = next;
    ++*used;
  }
  return cmd;
}

struct DefaultCommands {
  Command help;
  Command completion;
  Command bash, zsh, fish;
  Command complete;
};

DefaultCommands& Defaults() {
  static auto* d = new DefaultCommands();  // lives as long as the process
  return *d;
}

// Where the words before the one being completed leave the command line:
// the command they reach, the flags they set, the positional words.
struct Position {
  Command* cmd = nullptr;
  std::vector<const Flag*> seen;
  Args positional;
  bool after_dashdash = false;
  const Flag* pending = nullptr;  // the word being completed is this flag's value
};

// Reads the words as the parser would: flags and their values are skipped
// wherever they stand, and the first other word at each level may name a
// subcommand.
Position Walk(Command& root, const Args& words) {
  Position p;
  p.cmd = &root;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Computed anew for each word, because moving to a subcommand may reach one that takes its
    // words unparsed.
    bool flags_on = !p.after_dashdash && !p.cmd->disable_flag_parsing;
    if (flags_on && w == "--") {
      p.after_dashdash = true;
      continue;
    }
    if (flags_on && IsFlagWord(w)) {
      // The flag takes the next word as its value unless it is a boolean or
      // its value stands in this word.
      const Flag* wants_value = nullptr;
      if (w[1] == '-') {
        std::string_view body = std::string_view(w).substr(2);
        size_t eq = body.find('=');
        if (Flag* f = p.cmd->LookupFlag(body.substr(0, eq))) {
          p.seen.push_back(f);
          if (eq == std::string_view::npos && !f->value->IsBool()) wants_value = f;
        }
      } else {
        for (size_t j = 1; j < w.size(); ++j) {
          Flag* f = p.cmd->LookupShortFlag(w[j]);
          // With an unknown letter there is no telling whether the rest is a value or more flags,
          // so reading of this word stops.
          if (!f) break;
          p.seen.push_back(f);
          if (f->value->IsBool()) continue;
          // The value is in the next word only if the letter ends this one: "-l" waits for a word,
          // "-lx" already has its value.
          if (j + 1 == w.size()) wants_value = f;
          break;
        }
      }
      if (wants_value) {
        // No finished word is left to be the value, so it is the word being typed. Otherwise the
        // increment below skips the value, which could be mistaken for a command name.
        if (i + 1 == words.size()) p.pending = wants_value;
        ++i;
      }
      continue;
    }
    // Once a word is positional, later words cannot name a subcommand, just as Command::Find stops
    // at the first word that matches no child.
    if (p.positional.empty() && !p.after_dashdash) {
      if (Command* c = Child(*p.cmd, w)) {
        p.cmd = c;
        continue;
      }
    }
    p.positional.push_back(w);
  }
  return p;
}

// Compares addresses: the flags in seen come from lookups in the same flag sets that the
// candidates are drawn from.
bool Seen(const Position& p, const Flag* f) {
  return std::find(p.seen.begin(), p.seen.end(), f) != p.seen.end();
}

// The candidates for a flag's value typed after `prefix` ("--name=" or "").
int ValueCandidates(const Flag& f, std::string_view partial, const std::string& prefix,
                    std::string* out) {
  // With no fixed values the choice is left to the shell: folders for a flag that takes one, else
  // its default completion.
  if (f.value_completions.empty()) {
    return f.complete_dirs ? kDirectiveFilterDirs : kDirectiveDefault;
  }
  for (const std::string& v : f.value_completions) {
    // The prefix is put back because a candidate stands for the whole word: "--level=e" is
    // answered with "--level=error".
    if (v.starts_with(partial)) *out += prefix + v + "\n";
  }
  return kDirectiveNoFileComp;
}

int FlagCandidates(const Position& p, const std::string& partial, std::string* out) {
  if (partial.starts_with("--")) {
    size_t eq = partial.find('=');
    if (eq != std::string::npos) {
      const Flag* f = p.cmd->LookupFlag(std::string_view(partial).substr(2, eq - 2));
      // An unknown flag has no values to offer, and none are suggested for a boolean.
      if (!f || f->value->IsBool()) return kDirectiveNoFileComp;
      return ValueCandidates(*f, std::string_view(partial).substr(eq + 1),
                             partial.substr(0, eq + 1), out);
    }
  }
  std::vector<const Flag*> flags;
  auto add = [&](const FlagSet& set) {
    for (auto& f : set.flags()) {
      // Sets are added from the command outwards, so the first flag of a name is the one
      // LookupFlag would find; a later one of that name is hidden by it.
      bool shadowed = std::any_of(flags.begin(), flags.end(),
                                  [&](const Flag* g) { return g->name == f->name; });
      if (!shadowed) flags.push_back(f.get());
    }
  };
  add(p.cmd->Flags());
  for (Command* c = p.cmd; c; c = c->Parent()) add(c->PersistentFlags());
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : flags) {
    // A list flag may be given again; any other once.
    if (f->hidden || (Seen(p, f) && f->value->Type() != "strings")) continue;
    std::string name = "--" + f->name;
    // Only long names are offered, and a partial word "-" matches them all, since each begins with
    // "--".
    if (name.starts_with(partial)) *out += name + "\t" + FirstLine(f->usage) + "\n";
  }
  return kDirectiveNoFileComp;
}

void CommandCandidates(const Command& cmd, const std::string& partial, std::string* out) {
  // Sorts a copy, leaving the order of the command's own children alone.
  std::vector<Command*> cmds(cmd.Commands().begin(), cmd.Commands().end());
  std::sort(cmds.begin(), cmds.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  for (Command* c : cmds) {
    // The same visibility rule as the command list in the usage text, so completion does not
    // reveal a command that help leaves out.
    if (c->hidden || !(c->Runnable() || c->HasAvailableSubCommands())) continue;
    if (c->Name().starts_with(partial)) {
      *out += c->Name() + "\t" + FirstLine(c->short_help) + "\n";
    }
  }
}

bool TakesNoArgs(const Command& cmd) {
  using Check = base::Expected<void> (*)(Command&, const Args&);
  // target gives a pointer only when the check holds a plain function of this exact type. An empty
  // check or a lambda, such as the one from MaximumNArgs(0), gives null and counts as taking
  // arguments.
  const Check* check = cmd.args.target<Check>();
  return check && *check == &NoArgs;
}

// Replaces every "@P@" in a script with the program name.
std::string Fill(std::string_view script, const std::string& program) {
  std::string out;
  for (size_t i = 0; i < script.size();) {
    // Near the end substr returns fewer than three characters, so the comparison fails without
    // reading past the script.
    if (script.substr(i, 3) == "@P@") {
      out += program;
      i += 3;
    } else {
      out += script[i++];
    }
  }
  return out;
}

}  // namespace

std::string CompletionCandidates(Command& root, const Args& words) {
  Args head = words;
  std::string partial;
  if (!head.empty()) {
    // The last word is the one under the cursor, empty after a blank, and must not be read by Walk
    // as if it were finished.
    partial = head.back();
    head.pop_back();
  }
  Position p = Walk(root, head);
  std::string out;
  int directive = kDirectiveNoFileComp;
  // Tested first, because a pending value may itself begin with "-" and would otherwise be
  // answered with flags.
  if (p.pending) {
    directive = ValueCandidates(*p.pending, partial, "", &out);
  } else if (!p.after_dashdash && !p.cmd->disable_flag_parsing && partial.starts_with("-")) {
    directive = FlagCandidates(p, partial, &out);
  } else if (p.cmd == &Defaults().help) {
    // "help" takes a command path.
    size_t used = 0;
    Command* target = FindByPath(root, p.positional, &used);
    // Subcommands are offered only if the whole path was matched: after "help nope" nothing fits,
    // and only the directive is printed.
    if (used == p.positional.size()) CommandCandidates(*target, partial, &out);
  } else if (!p.cmd->Commands().empty()) {
    // A positional word already rules out a subcommand, so the names are offered only while there
    // is none.
    if (p.positional.empty()) CommandCandidates(*p.cmd, partial, &out);
    if (p.cmd->Runnable() && !TakesNoArgs(*p.cmd)) directive = kDirectiveDefault;
  } else if (p.cmd->Runnable() && !TakesNoArgs(*p.cmd)) {
    directive = kDirectiveDefault;
  }
  // The directive must stay the last line: the bash script takes what follows the last colon, and
  // the fish script reads the last element.
  out += ":" + std::to_string(directive) + "\n";
  return out;
}

// The words are joined first, so "--level", "=" and "e" reach __complete as "--level=e". The
// answer "--level=error" is then cut to "error", because bash replaces only the part after the
// "=".
std::string BashCompletionScript(const std::string& p) {
  return Fill(R"(# bash completion for @P@
_@P@_complete() {
    # bash splits words at the characters of COMP_WORDBREAKS ("--flag=value"
    # becomes three words); join what the line has without blanks between.
    local line=${COMP_LINE:0:COMP_POINT} words=() i w gap
    for ((i = 0; i <= COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        gap=${line%%[![:space:]]*}
        line=${line#"$gap"}
        ((i == COMP_CWORD)) && w=$line  # the word being completed ends at the cursor
        if ((i == 0)) || [[ -n $gap ]]; then words+=("$w"); else words[${#words[@]}-1]+=$w; fi
        line=${line#"$w"}
    done
    local cur=${words[${#words[@]}-1]} out directive cand
    out=$("${words[0]}" __complete "${words[@]:1}" 2>/dev/null) || return
    directive=${out##*:}
    # bash replaces only the text after the last word-break character.
    local keep=${cur##*[$COMP_WORDBREAKS]}
    local before=${cur%"$keep"}
    COMPREPLY=()
    while IFS= read -r cand; do
        [[ -z $cand || $cand == :* ]] && continue
        cand=${cand%%$'\t'*}
        [[ $cand == "$before"* ]] && COMPREPLY+=("${cand#"$before"}")
    done <<< "$out"
    if (( ${#COMPREPLY[@]} == 0 )); then
        case $directive in
            4) ;;
            16) compopt -o dirnames 2>/dev/null ;;
            *) compopt -o default 2>/dev/null ;;
        esac
    fi
}
complete -F _@P@_complete @P@
)",
              p);
}

// Colons inside a name are escaped because _describe splits name from description at a colon. The
// ending serves both ways of loading: from $fpath the file is itself the completion function and
// completes at once, while a sourced copy registers the function with compdef.
std::string ZshCompletionScript(const std::string& p) {
  return Fill(R"(#compdef @P@
# zsh completion for @P@
_@P@() {
    local -a candidates
    local out line name directive
    out=$("${words[1]}" __complete "${(@)words[2,CURRENT-1]}" "$PREFIX" 2>/dev/null) || return
    for line in "${(@f)out}"; do
        if [[ $line == :* ]]; then directive=${line#:}; continue; fi
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        name=${name//:/\\:}
        if [[ $line == *$'\t'?* ]]; then
            candidates+=("$name:${line#*$'\t'}")
        else
            candidates+=("$name")
        fi
    done
    if (( ${#candidates} )); then
        _describe -t values 'completions' candidates
    elif [[ $directive != 4 ]]; then
        [[ $PREFIX == -* ]] && compset -P '*='  # a file after --flag=
        if [[ $directive == 16 ]]; then _files -/; else _files; fi
    fi
}
# Loaded from $fpath, this file is the body of the first call: complete now.
if [[ $funcstack[1] == _@P@ ]]; then
    _@P@ "$@"
elif (( $+functions[compdef] )); then
    compdef _@P@ @P@
else
    print -ru2 -- "@P@ completion: zsh's completion system is not loaded; run \"autoload -Uz compinit && compinit\" first"
    return 1
fi
)",
              p);
}

// Candidate lines pass through unchanged, since fish itself reads the text after a tab as the
// description. The two -f entries turn file names off for directives 4 and 16. The program name
// becomes part of fish variable names, so it must consist of letters, digits and underscores.
std::string FishCompletionScript(const std::string& p) {
  return Fill(R"(# fish completion for @P@
# One run of "@P@ __complete" serves both entries below for a command line.
function __@P@_prepare
    set -l line (commandline -cp)
    if test "$line" = "$__@P@_line"; and set -q __@P@_out
        return
    end
    set -g __@P@_line $line
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -g __@P@_out ($words[1] __complete $words[2..-1] "$cur" 2>/dev/null)
end
function __@P@_no_files
    __@P@_prepare
    test "$__@P@_out[-1]" = ":4"
end
function __@P@_dirs
    __@P@_prepare
    test "$__@P@_out[-1]" = ":16"
end
function __@P@_candidates
    __@P@_prepare
    string match -v -r -- '^:' $__@P@_out
    if test "$__@P@_out[-1]" = ":16"
        # Folders only, after "--flag=" too.
        set -l cur (commandline -ct)
        set -l flag (string match -r -- '^-[^=]*=' $cur)
        __fish_complete_directories (string replace -r -- '^-[^=]*=' '' $cur) | string replace -r -- '^' "$flag"
    end
end
complete -c @P@ -e
complete -c @P@ -n __@P@_no_files -f
complete -c @P@ -n __@P@_dirs -f
complete -c @P@ -a '(__@P@_candidates)'
)",
              p);
}

void AddDefaultCommands(Command& root) {
  for (Command* c : root.Commands()) {
    // __complete is attached last, so finding it means this root already has the default commands;
    // a second Execute then adds nothing.
    if (c->Name() == "__complete") return;
  }
  DefaultCommands* d = &Defaults();

  d->help.use = "help [command]";
  d->help.short_help = "Help about any command";
  d->help.long_help = base::Format(
      "Help provides help for any command in the application.\n"
      "Simply type %s help [path to command] for full details.",
      root.Name());
  d->help.run = [&root](Command& self, const Args& args) -> base::Expected<void> {
    size_t used = 0;
    Command* target = FindByPath(root, args, &used);
    // An unknown topic prints the root's usage and still returns success; used is the index of the
    // first word that did not match.
    if (used < args.size()) {
      Write(self.Out(), base::Format("Unknown help topic %q\n", args[used]));
      Write(self.Out(), root.UsageString());
      return {};
    }
    Write(self.Out(), target->HelpString());
    return {};
  };
  root.AddCommand(d->help);

  d->completion.use = "completion";
  d->completion.short_help = "Generate the autocompletion script for the specified shell";
  d->completion.long_help = base::Format(
      "Generate the autocompletion script for %s for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.",
      root.Name());
  struct Shell {
    Command* cmd;
    const char* name;
    std::string (*script)(const std::string&);
    const char* how;
  };
  const Shell shells[] = {
      {&d->bash, "bash", BashCompletionScript,
       "To load completions in your current shell session:\n\n  source <(%s completion bash)"},
      {&d->zsh, "zsh", ZshCompletionScript,
       "zsh's completion system must be loaded first; if it is not, put\n\n"
       "  autoload -Uz compinit && compinit\n\n"
       "in your ~/.zshrc (before the line below).\n\n"
       "To load completions in your current shell session:\n\n  source <(%s completion zsh)"},
      {&d->fish, "fish", FishCompletionScript,
       "To load completions in your current shell session:\n\n  %s completion fish | source"},
  };
  // A shell it has no script for is an error, not its help with status 0.
  d->completion.group_args = [](Command& self, const Args& args) -> base::Expected<void> {
    // args[0] exists because Run calls group_args only when there is a positional word.
    return base::Fail(base::Format("unknown shell %q for %q: the shells are bash, zsh and fish",
                                   args[0], self.CommandPath()));
  };
  for (const Shell& s : shells) {
    s.cmd->use = s.name;
    s.cmd->short_help = base::Format("Generate the autocompletion script for %s", s.name);
    // Each `how` text has exactly one %s, which takes the program name; a new shell's text must
    // keep to that.
    s.cmd->long_help = base::Format(s.how, root.Name());
    // Set as the plain function, so that TakesNoArgs recognises it and no file names are offered
    // after the shell's name.
    s.cmd->args = NoArgs;
    // Copied because the run function outlives the local shells array, and a reference to s would
    // dangle.
    auto script = s.script;
    s.cmd->run = [&root, script](Command& self, const Args&) -> base::Expected<void> {
      Write(self.Out(), script(root.Name()));
      return {};
    };
    d->completion.AddCommand(*s.cmd);
  }
  root.AddCommand(d->completion);

  d->complete.use = "__complete";
  d->complete.hidden = true;
  // The words belong to another command line: with parsing on, "--ver" would fail here as an
  // unknown flag instead of being completed.
  d->complete.disable_flag_parsing = true;
  d->complete.run = [&root](Command& self, const Args& args) -> base::Expected<void> {
    Write(self.Out(), CompletionCandidates(root, args));
    return {};
  };
  root.AddCommand(d->complete);
}

}  // namespace cli
