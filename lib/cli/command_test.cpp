/*
 * Runs whole command lines against a small command tree and checks the order of the steps, the
 * error texts, the help output and the completion candidates. The callbacks of the tree append to
 * a shared list of steps, so a test can tell both what ran and what was never reached, and the
 * output goes to a memory stream that is read back as a string. Cases that execute a command line
 * build their own tree, because parsed flags, steps and output stay in it afterwards.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/completion.h"

namespace cli {
namespace {

// A small tree: root (persistent --level/-l, pre-run) with a runnable "run"
// command (alias "go", local flags) and a group "grp" without a run function.
class Tree {
 public:
  Tree() {
    root.use = "tool";
    root.PersistentFlags().StringVar(&level, "level", 'l', "error", "the level");
    root.persistent_pre_run = [this](Command& c, const Args&) -> base::Expected<void> {
      steps.push_back("prerun:" + c.CommandPath());
      if (fail_prerun) return base::Fail("prerun failed");
      return {};
    };
    // Records the level as the initializer sees it, which shows whether flags were parsed by then.
    root.OnInitialize([this] { steps.push_back("init:" + level); });
    root.AddGroup("g1", "Group One:");
    run.use = "run [dir]";
    run.short_help = "Run it";
    run.aliases = {"go"};
    run.group_id = "g1";
    run.Flags().BoolVar(&verbose, "verbose", 'v', false, "talk more");
    run.Flags().IntVar(&count, "count", 'c', 1, "how many");
    // Wraps the check to log that it ran. Being a lambda, it is not recognised as NoArgs, so
    // completion lets the shell offer file names for "run".
    run.args = [this](Command&, const Args& a) -> base::Expected<void> {
      steps.push_back("args");
      return MaximumNArgs(1)(run, a);
    };
    run.run = [this](Command&, const Args& a) -> base::Expected<void> {
      steps.push_back("run");
      got_args = a;
      return {};
    };
    grp.use = "grp";
    grp.short_help = "A group";
    // Not called in these tests: grp has no run function, so Run prints its help before it gets to
    // `args`.
    grp.args = [](Command&, const Args& a) -> base::Expected<void> {
      if (a.empty()) return base::Fail(ErrHelp);
      return {};
    };
    sub.use = "sub";
    sub.short_help = "A sub command";
    sub.args = NoArgs;
    sub.run = [this](Command&, const Args&) -> base::Expected<void> {
      steps.push_back("sub");
      return {};
    };
    grp.AddCommand(sub);
    root.AddCommand(run);
    root.AddCommand(grp);
    // The stream allocates buf itself and brings buf and len up to date only on a flush or close.
    out = open_memstream(&buf, &len);
    root.SetOut(out);
  }
  ~Tree() {
    // Close first: fclose may still write to the buffer, and the buffer is then the caller's to
    // free.
    fclose(out);
    free(buf);
  }
  base::Expected<void> Exec(Args a) { return root.Execute(a); }
  std::string Out() {
    // Without the flush, buf and len could still describe an earlier state.
    fflush(out);
    return std::string(buf, len);
  }

  Command root, run, grp, sub;
  std::string level;
  bool verbose = false;
  int count = 0;
  bool fail_prerun = false;
  std::vector<std::string> steps;
  Args got_args;
  char* buf = nullptr;
  size_t len = 0;
  FILE* out;
};

TEST(Command, StepsRunInOrder) {
  Tree t;
  // -l stands before the command name but belongs to the root; Find leaves it among the words, and
  // "run" resolves it through its parent.
  ASSERT_TRUE(t.Exec({"-l", "debug", "run", "-v", "dir", "--count=3"}));
  EXPECT_EQ(t.steps, (std::vector<std::string>{"init:debug", "args", "prerun:tool run", "run"}));
  EXPECT_TRUE(t.verbose);
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(t.got_args, Args{"dir"});

  Tree alias;
  // After "--" the dashed word reaches the command as an argument instead of failing as an unknown
  // flag.
  ASSERT_TRUE(alias.Exec({"go", "--", "-not-a-flag"}));
  EXPECT_EQ(alias.got_args, Args{"-not-a-flag"});
}

// A child built on its own, its flags bound to a record it keeps, lives as
// long as the parent that owns it: each built tree has records of its own.
TEST(Command, AnOwnedChildKeepsTheRecordItsFlagsWrite) {
  struct Record {
    std::string name;
  };
  std::string ran;
  auto make_root = [&ran] {
    auto root = std::make_unique<Command>();
    root->use = "tool";
    auto child = std::make_unique<Command>();
    child->use = "make";
    // The flag and the run function both refer to this record, so it must stay at one address;
    // Keep holds it on the heap for the life of the command.
    Record& record = child->Keep(Record{});
    child->Flags().StringVar(&record.name, "name", 'n', "none", "the name");
    child->run = [&record, &ran](Command&, const Args&) -> base::Expected<void> {
      ran = record.name;
      return {};
    };
    // child is empty after the move; the returned reference is the way to reach the command from
    // here on.
    Command& kept = root->AddCommand(std::move(child));
    EXPECT_EQ(kept.Parent(), root.get());
    return root;
  };
  auto first = make_root();
  auto second = make_root();
  ASSERT_TRUE(first->Execute({"make", "-n", "a"}));
  EXPECT_EQ(ran, "a");
  // The "a" given to the first tree must not show here: the second has its own record with the
  // default.
  ASSERT_TRUE(second->Execute({"make"}));
  EXPECT_EQ(ran, "none");
}

TEST(Command, HelpComesBeforeEveryOtherStep) {
  // The lines reach help in different ways: by flag, even with more words than "run" accepts; by
  // naming a command without a run function; and by "completion" alone, whose group check is
  // skipped when there are no words.
  for (Args a : {Args{"run", "--help"}, Args{"run", "-h", "x", "y"}, Args{}, Args{"grp"},
                 Args{"grp", "unknown", "words"}, Args{"completion"}}) {
    Tree t;
    ASSERT_TRUE(t.Exec(a));
    EXPECT_TRUE(t.steps.empty());
    EXPECT_NE(t.Out().find("Usage:"), std::string::npos);
  }
}

TEST(Command, AStepThatFailsStopsTheRest) {
  Tree t;
  // Two words exceed the limit of one, so the list ends at "args": neither pre-run nor run
  // follows.
  auto r = t.Exec({"run", "a", "b"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(t.steps, (std::vector<std::string>{"init:error", "args"}));

  Tree p;
  // Here the argument check passes and the pre-run fails, so "run" is missing from the steps.
  p.fail_prerun = true;
  r = p.Exec({"run"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "prerun failed");
  EXPECT_EQ(p.steps, (std::vector<std::string>{"init:error", "args", "prerun:tool run"}));
}

TEST(Command, ParserMessages) {
  struct Case {
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {{"nope"}, "unknown command \"nope\" for \"tool\""},
      {{"runn"}, "unknown command \"runn\" for \"tool\"\n\nDid you mean this?\n\trun\n"},
      {{"grp", "sub", "x"}, "unknown command \"x\" for \"tool grp sub\""},
      {{"run", "--bogus"}, "unknown flag: --bogus"},
      {{"run", "-x"}, "unknown shorthand flag: \"x\" in -x"},
      {{"run", "--count"}, "flag needs an argument: --count"},
      {{"run", "-c"}, "flag needs an argument: \"c\" in -c"},
      {{"run", "--count", "many"},
       "invalid argument \"many\" for \"-c, --count\" flag: parse error on \"many\": not an "
       "integer"},
      {{"xyzzy"}, "unknown command \"xyzzy\" for \"tool\""},
      {{"completion", "powershell"},
       "unknown shell \"powershell\" for \"tool completion\": the shells are bash, zsh and fish"},
  };
  for (const Case& c : cases) {
    // A new tree for each case, so that no step or flag value carries over.
    Tree t;
    auto r = t.Exec(c.args);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
    // "grp sub x" fails in the argument check, after the initializer has logged its step; the
    // other lines fail before any initializer runs.
    EXPECT_TRUE(t.steps.empty() || c.args[0] == "grp");
  }
}

TEST(Command, HelpText) {
  Tree t;
  ASSERT_TRUE(t.Exec({"--help"}));
  std::string help = t.Out();
  // "run" is padded to the minimum column of 11, and one more space comes before the description,
  // hence nine spaces.
  EXPECT_NE(help.find("Group One:\n  run         Run it\n"), std::string::npos) << help;
  EXPECT_NE(help.find("Other Commands:\n  completion  "), std::string::npos) << help;
  EXPECT_NE(help.find("  grp         A group\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  -l, --level string   the level (default \"error\")\n"), std::string::npos)
      << help;

  Tree r;
  // This goes through the run function of the help command, not through the --help flag, and must
  // give the help of "run".
  ASSERT_TRUE(r.Exec({"help", "run"}));
  std::string run_help = r.Out();
  EXPECT_NE(run_help.find("Usage:\n  tool run [dir] [flags]\n\nAliases:\n  run, go\n"),
            std::string::npos)
      << run_help;
  EXPECT_NE(run_help.find("Global Flags:\n  -l, --level string"), std::string::npos) << run_help;
  EXPECT_NE(run_help.find("  -c, --count int   how many (default 1)\n"), std::string::npos)
      << run_help;
}

TEST(Command, CompletionCandidates) {
  Tree t;
  ASSERT_TRUE(t.Exec({"--help"}));  // adds the default commands
  // The last word is the one being typed. The closing line is the directive: 4 means no file
  // names, 0 leaves them to the shell, 16 asks for folders.
  EXPECT_EQ(CompletionCandidates(t.root, {"r"}), "run\tRun it\n:4\n");
  EXPECT_EQ(CompletionCandidates(t.root, {"grp", ""}), "sub\tA sub command\n:4\n");
  EXPECT_EQ(CompletionCandidates(t.root, {"run", "--ver"}), "--verbose\ttalk more\n:4\n");
  EXPECT_EQ(CompletionCandidates(t.root, {"run", "some"}), ":0\n");

  // With fixed values the flag offers its own candidates in place of file names.
  t.root.PersistentFlags().Lookup("level")->value_completions = {"debug", "error"};
  const std::string run_line = "run\tRun it\n:4\n";
  struct Case {
    Args words;
    std::string want;
  } cases[] = {
      // Flags before the command, with their values, in every form.
      {{"-l", "x", "r"}, run_line},
      {{"--level", "x", "r"}, run_line},
      {{"--level=x", "r"}, run_line},
      {{"-lx", "r"}, run_line},
      // A flag's value: its candidates, or file names.
      {{"-l", "d"}, "debug\n:4\n"},
      {{"--level=e"}, "--level=error\n:4\n"},
      {{"run", "--count", ""}, ":0\n"},
      // A flag already given is not offered again; nor the value's flag.
      {{"run", "-v", "--"}, "--count\thow many\n--help\thelp for run\n--level\tthe level\n:4\n"},
      {{"-l", "x", "run", "-vc", "3", "--"}, "--help\thelp for run\n:4\n"},
      // After "--" every word is an argument.
      {{"run", "--", "-"}, ":0\n"},
      {{"go", ""}, ":0\n"},
      // No file names for a command that takes no arguments or a word that
      // names no command.
      {{"grp", "sub", ""}, ":4\n"},
      {{"nope", ""}, ":4\n"},
      // help takes a command path.
      {{"help", "g"}, "grp\tA group\n:4\n"},
      {{"help", "grp", ""}, "sub\tA sub command\n:4\n"},
      {{"help", "nope", ""}, ":4\n"},
  };
  for (const Case& c : cases) {
    std::string words;
    // The brackets keep an empty last word visible in a failure message.
    for (const std::string& w : c.words) words += "[" + w + "]";
    EXPECT_EQ(CompletionCandidates(t.root, c.words), c.want) << words;
  }

  // A flag that takes a folder: folders only, in both forms.
  t.run.Flags().Lookup("count")->complete_dirs = true;
  // The two forms take separate paths: after "-c" the flag is pending and "s" is its value, while
  // "--count=s" is split at the "=" as a flag word.
  EXPECT_EQ(CompletionCandidates(t.root, {"run", "-c", "s"}), ":16\n");
  EXPECT_EQ(CompletionCandidates(t.root, {"run", "--count=s"}), ":16\n");
}

}  // namespace
}  // namespace cli
