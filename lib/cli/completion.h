// The commands every root gets: "help", "completion" with its shell scripts,
// and the hidden "__complete" that the scripts call.
#pragma once

#include "cli/command.h"

namespace cli {

// Adds the default commands to the root unless it has them already.
void AddDefaultCommands(Command& root);

// Candidates for the last word of `words` (a command line without the
// program name; the last word may be empty), one "candidate\tdescription" a
// line, then ":<directive>": 0 lets the shell offer file names when no
// candidate fits, 4 asks it not to, 16 to offer folders only.
std::string CompletionCandidates(Command& root, const Args& words);

std::string BashCompletionScript(const std::string& program);
std::string ZshCompletionScript(const std::string& program);
std::string FishCompletionScript(const std::string& program);

}  // namespace cli
