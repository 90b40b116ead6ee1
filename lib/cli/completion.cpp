#include "cli/completion.h"

#include <algorithm>
#include <memory>

#include "base/format.h"

namespace cli {
namespace {

constexpr int kDirectiveDefault = 0;
constexpr int kDirectiveNoFileComp = 4;

void Write(std::FILE* f, std::string_view s) { std::fwrite(s.data(), 1, s.size(), f); }

// Only the first line of a description goes into a candidate line.
std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

Command* FindByPath(Command& root, const Args& words, size_t* used) {
  Command* cmd = &root;
  *used = 0;
  for (const std::string& w : words) {
    if (w.starts_with("-")) break;
    Command* next = nullptr;
    for (Command* c : cmd->Commands()) {
      if (c->Name() == w || c->HasAlias(w)) next = c;
    }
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

}  // namespace

std::string CompletionCandidates(Command& root, const Args& words) {
  Args head = words;
  std::string partial;
  if (!head.empty()) {
    partial = head.back();
    head.pop_back();
  }
  size_t used = 0;
  Command* cmd = FindByPath(root, head, &used);
  std::string out;
  int directive = kDirectiveDefault;
  if (partial.starts_with("-")) {
    std::vector<const Flag*> flags;
    for (auto& f : cmd->Flags().flags()) flags.push_back(f.get());
    for (Command* c = cmd; c; c = c->Parent()) {
      for (auto& f : c->PersistentFlags().flags()) flags.push_back(f.get());
    }
    for (const Flag* f : flags) {
      if (f->hidden) continue;
      std::string name = "--" + f->name;
      if (name.starts_with(partial)) out += name + "\t" + FirstLine(f->usage) + "\n";
    }
    directive = kDirectiveNoFileComp;
  } else if (!cmd->Commands().empty() && used == head.size()) {
    std::vector<Command*> cmds(cmd->Commands().begin(), cmd->Commands().end());
    std::sort(cmds.begin(), cmds.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
    for (Command* c : cmds) {
      if (c->hidden || !(c->Runnable() || c->HasAvailableSubCommands())) continue;
      if (c->Name().starts_with(partial)) out += c->Name() + "\t" + FirstLine(c->short_help) + "\n";
    }
    directive = kDirectiveNoFileComp;
  }
  out += ":" + std::to_string(directive) + "\n";
  return out;
}

std::string BashCompletionScript(const std::string& p) {
  return base::Format(R"(# bash completion for %s
_%s_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local out directive line
    out=$("${COMP_WORDS[0]}" __complete "${COMP_WORDS[@]:1:COMP_CWORD-1}" "$cur" 2>/dev/null) || return
    directive=${out##*:}
    COMPREPLY=()
    while IFS= read -r line; do
        [[ -z $line || $line == :* ]] && continue
        COMPREPLY+=("${line%%%%$'\t'*}")
    done <<< "$out"
    if (( ${#COMPREPLY[@]} == 0 )) && [[ $directive != 4 ]]; then
        compopt -o default 2>/dev/null
    fi
}
complete -F _%s_complete %s
)",
                      p, p, p, p);
}

std::string ZshCompletionScript(const std::string& p) {
  return base::Format(R"(#compdef %s
# zsh completion for %s
_%s() {
    local -a candidates
    local out line directive
    out=$("${words[1]}" __complete "${(@)words[2,CURRENT-1]}" "${words[CURRENT]}" 2>/dev/null) || return
    for line in "${(@f)out}"; do
        if [[ $line == :* ]]; then directive=${line#:}; continue; fi
        [[ -n $line ]] && candidates+=("${line%%%%$'\t'*}:${line#*$'\t'}")
    done
    if (( ${#candidates} )); then
        _describe 'command' candidates
    elif [[ $directive != 4 ]]; then
        _files
    fi
}
compdef _%s %s
)",
                      p, p, p, p, p);
}

std::string FishCompletionScript(const std::string& p) {
  return base::Format(R"(# fish completion for %s
function __%s_complete
    set -l words (commandline -opc)
    set -e words[1]
    %s __complete $words (commandline -ct) 2>/dev/null | string match -v -r '^:'
end
complete -c %s -f -a '(__%s_complete)'
)",
                      p, p, p, p, p);
}

void AddDefaultCommands(Command& root) {
  for (Command* c : root.Commands()) {
    if (c->Name() == "__complete") return;
  }
  static auto* d = new DefaultCommands();  // lives as long as the process

  d->help.use = "help [command]";
  d->help.short_help = "Help about any command";
  d->help.long_help = base::Format(
      "Help provides help for any command in the application.\n"
      "Simply type %s help [path to command] for full details.",
      root.Name());
  d->help.run = [&root](Command& self, const Args& args) -> base::Expected<void> {
    size_t used = 0;
    Command* target = FindByPath(root, args, &used);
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
       "To load completions in your current shell session:\n\n  source <(%s completion zsh)"},
      {&d->fish, "fish", FishCompletionScript,
       "To load completions in your current shell session:\n\n  %s completion fish | source"},
  };
  for (const Shell& s : shells) {
    s.cmd->use = s.name;
    s.cmd->short_help = base::Format("Generate the autocompletion script for %s", s.name);
    s.cmd->long_help = base::Format(s.how, root.Name());
    s.cmd->args = NoArgs;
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
  d->complete.disable_flag_parsing = true;
  d->complete.run = [&root](Command& self, const Args& args) -> base::Expected<void> {
    Write(self.Out(), CompletionCandidates(root, args));
    return {};
  };
  root.AddCommand(d->complete);
}

}  // namespace cli
