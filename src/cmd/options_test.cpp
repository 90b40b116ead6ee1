// What each command's flags and argument check make of an argv: one table
// over the command tree. A command with options is built with a run that
// notes its record; the others run in a fresh real tree whose run functions
// and the root's pre-run are replaced by a note of which command would have
// run.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "cmd/deletecmd/deletecmd.h"
#include "cmd/deploy/deploy.h"
#include "cmd/dev/dev.h"
#include "cmd/download/download.h"
#include "cmd/init/init.h"
#include "cmd/legacy/delete/delete.h"
#include "cmd/legacy/initialize/initialize.h"
#include "cmd/legacy/log/log.h"
#include "cmd/legacy/push/push.h"
#include "cmd/logs/logs.h"
#include "cmd/root.h"
#include "cmd/token/create/create.h"
#include "cmd/token/revoke/revoke.h"
#include "internal/output/output.h"

namespace quorvel::cmd {
namespace {

// The rows compare text, so a flag is written as a word; the literals live for the whole program
// and can be handed to %s as they are.
const char* Bool(bool b) { return b ? "true" : "false"; }

// The part of a record that deploy, logs, delete and download have in common. %q puts quotes round
// a value, so an empty one still shows: a bare deploy gives dir="." org="" app="".
std::string App(const appcmd::AppOptions& o) {
  return base::Format("dir=%q org=%q app=%q", o.app_dir, o.org_slug, o.app_slug);
}

// Shared by init and legacy init, so the rows of both spell out the same eight fields. The legacy
// row sets five of them and expects the other three as dockerfile="", context="" and port=0.
std::string Init(const init::InitOptions& options) {
  const init::InitializeInput& o = options.input;
  return base::Format(
      "name=%q desc=%q library=%q file=%q requirements=%q dockerfile=%q context=%q port=%d", o.Name,
      o.Description, o.LibraryKey, o.AppFile, o.RequirementsFile, o.Dockerfile, o.DockerContext,
      static_cast<long long>(o.DockerPort));
}

// Visits a command before its children and goes down the whole subtree, the given command
// included. f gets the command itself, not a copy, so RealTree can replace run functions in place.
void ForEachCommand(cli::Command& cmd, const std::function<void(cli::Command&)>& f) {
  f(cmd);
  for (cli::Command* child : cmd.Commands()) ForEachCommand(*child, f);
}

// The commands whose options a row reads, in a tree of their own.
const std::set<std::string> kRecorded = {"dev",    "init",     "initialize", "deploy", "logs",
                                         "delete", "download", "token",      "legacy"};

// Parse is the way in: it builds a tree, executes an argv on it and reads ran_, which the tree's
// run functions have written. Those functions hold a pointer to the fixture; a tree is destroyed
// when its Parse returns, so none outlives the fixture.
class OptionsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the argument checks print is not what the table is about.
    null_ = std::fopen("/dev/null", "w");
    output::SetOutput(null_);
  }

  void TearDown() override {
    // The shared output lets go of the stream before it is closed, so nothing printed later can
    // reach a closed file.
    output::SetOutput(nullptr);
    std::fclose(null_);
  }

  // A run that notes the command's path and record.
  template <class Options>
  cli::OptionsRunFunc<Options> Note(std::string path,
                                    std::function<std::string(const Options&)> record) {
    // The path is given by the caller because the run sees the options and not the command. That
    // is why the row for "initialize" expects "quorvel init". Success is returned so that Parse
    // goes on to read ran_ instead of reporting an error.
    return [this, path = std::move(path), record = std::move(record)](const Options& o) {
      ran_ = path + ": " + record(o);
      return base::Expected<void>{};
    };
  }

  // The commands with options, each under the group it has in the real tree.
  std::unique_ptr<cli::Command> RecordingTree() {
    // This root has no pre-run, so neither the login check nor the feedback notice comes into
    // play. The service factories are null throughout: the recording run takes the place of the
    // command's own and asks for no service.
    auto root = std::make_unique<cli::Command>();
    root->use = "quorvel";
    root->AddCommand(dev::NewDevCmd(Note<dev::DevOptions>("quorvel dev", [](const auto& o) {
      return base::Format("port=%q python=%q module=%q class=%q", o.port, o.pythonInterpreter,
                          o.appLocation.module_path, o.appLocation.class_name);
    })));
    root->AddCommand(init::NewInitCmd(Note<init::InitOptions>("quorvel init", Init)));
    root->AddCommand(deploy::NewDeployCmd(
        nullptr, Note<deploy::DeployOptions>("quorvel deploy", [](const auto& o) {
          return base::Format("%s project=%q verbose=%s", App(o.app), o.project_dir,
                              Bool(o.verbose));
        })));
    root->AddCommand(
        logs::NewLogsCmd(nullptr, Note<logs::LogsOptions>("quorvel logs", [](const auto& o) {
                           return base::Format("%s timestamps=%s", App(o.app), Bool(o.timestamps));
                         })));
    root->AddCommand(deletecmd::NewDeleteCmd(
        nullptr, Note<deletecmd::DeleteOptions>("quorvel delete",
                                                [](const auto& o) { return App(o.app); })));
    root->AddCommand(download::NewCmd(
        nullptr, Note<download::DownloadOptions>("quorvel download",
                                                 [](const auto& o) { return App(o.app); })));
    // The token and legacy groups are bare parents with a name and nothing else; they are there so
    // that a two-word argv such as token create finds its command.
    auto token = std::make_unique<cli::Command>();
    token->use = "token";
    token->AddCommand(token::create::NewCmd(
        nullptr, Note<token::create::CreateOptions>("quorvel token create", [](const auto& o) {
          return base::Format("name=%q desc=%q", o.name, o.desc);
        })));
    token->AddCommand(token::revoke::NewCmd(
        nullptr, Note<token::revoke::RevokeOptions>("quorvel token revoke", [](const auto& o) {
          return base::Format("id=%q", o.id);
        })));
    root->AddCommand(std::move(token));
    auto legacy = std::make_unique<cli::Command>();
    legacy->use = "legacy";
    legacy->AddCommand(legacy::push::NewPushCmd(
        {}, Note<legacy::push::PushOptions>("quorvel legacy push", [](const auto& o) {
          return base::Format("verbose=%s", Bool(o.verbose));
        })));
    legacy->AddCommand(legacy::log::NewLogCmd(
        nullptr, Note<legacy::log::LogOptions>("quorvel legacy log", [](const auto& o) {
          return base::Format("timestamps=%s", Bool(o.timestamps));
        })));
    // This command gets no recording run. Its one row passes two arguments and ends at the
    // argument check; a row that got past the check would reach the command's own run with a null
    // factory.
    legacy->AddCommand(legacy::deletecmd::NewDeleteCmd(nullptr));
    legacy->AddCommand(legacy::initialize::NewInitCmd(
        nullptr, Note<init::InitOptions>("quorvel legacy init", Init)));
    root->AddCommand(std::move(legacy));
    return root;
  }

  // A fresh real tree whose runs note the command's path.
  std::unique_ptr<cli::Command> RealTree() {
    auto root = NewRootCmd();
    // The real hook would look for a login in the keyring and might refresh a token; without it a
    // row depends on its argv alone.
    root->persistent_pre_run = nullptr;
    ForEachCommand(*root, [this](cli::Command& c) {
      // A command without a run keeps none. Giving it one would make a pure group runnable and
      // change what the tree does with it.
      if (!c.run) return;
      c.run = [this](cli::Command& self, const cli::Args&) -> base::Expected<void> {
        ran_ = self.CommandPath();
        return {};
      };
    });
    return root;
  }

  // The command that would have run and its record, or the error.
  std::string Parse(const cli::Args& argv) {
    // Cleared first, so that an argv which runs nothing yields an empty string and not the note of
    // the row before.
    ran_.clear();
    // The first word alone picks the tree: {"token", "revoke"} goes to the recording tree,
    // {"organization", "list"} to the real one. The empty check must stand before argv[0] is read.
    // The tree is new for each call because flags write into options that the command keeps, and a
    // value from one row would show up in the next.
    auto root = !argv.empty() && kRecorded.contains(argv[0]) ? RecordingTree() : RealTree();
    root->SetOut(null_);
    root->SetErr(null_);
    auto result = root->Execute(argv);
    if (!result) return "error: " + result.error().text();
    return ran_;
  }

 private:
  // Open from SetUp to TearDown; Parse also hands it to each tree as its out and error stream.
  std::FILE* null_ = nullptr;
  // Written by the run functions of both trees and read by Parse; empty while no run has happened.
  std::string ran_;
};

TEST_F(OptionsTable, ArgvToOptions) {
  struct Row {
    cli::Args argv;
    std::string want;
  };
  // A std::string and not a literal, so that the row can put "quorvel init: " in front of it with
  // +.
  const std::string init_defaults =
      "name=\"\" desc=\"\" library=\"\" file=\"\" requirements=\"\" dockerfile=\"\" "
      "context=\"\" port=0";
  // An app location needs exactly one colon: ":" passes with both halves empty, "app" has none and
  // "a:b:c" has two, so both are refused. Some arguments are accepted but do not show in the
  // record, such as the folder of init and the x of legacy log. Without a folder, deploy, logs and
  // delete record dir=".", while download records an empty one.
  const Row rows[] = {
      // dev: two long-only flags and one MODULE:CLASS argument.
      {{"dev", "app.py:App"},
       R"(quorvel dev: port="7001" python="python" module="app.py" class="App")"},
      {{"dev", "--port", "8000", "--python=./venv/bin/python", "m.py:C"},
       R"(quorvel dev: port="8000" python="./venv/bin/python" module="m.py" class="C")"},
      {{"dev", ":"}, R"(quorvel dev: port="7001" python="python" module="" class="")"},
      {{"dev"}, "error: an app module and class must be specified"},
      {{"dev", "a:b", "c:d"}, "error: too many arguments. only one app can be specified"},
      {{"dev", "a:b:c"}, "error: invalid app location 'a:b:c', there must be exactly 1 ':'"},
      {{"dev", "app"}, "error: invalid app location 'app', there must be exactly 1 ':'"},
      {{"dev", "-p", "1", "a:b"}, "error: unknown shorthand flag: \"p\" in -p"},
      // init: short forms, a number flag, at most one folder.
      {{"init"}, "quorvel init: " + init_defaults},
      {{"init", "folder", "-n", "N", "-d", "D", "-t", "lib", "-f", "a.py", "-r", "req.txt",
        "--dockerfile", "Dockerfile", "--docker-context", "ctx", "--docker-port", "8080"},
       "quorvel init: name=\"N\" desc=\"D\" library=\"lib\" file=\"a.py\" "
       "requirements=\"req.txt\" dockerfile=\"Dockerfile\" context=\"ctx\" port=8080"},
      {{"initialize", "--name=x"},
       "quorvel init: name=\"x\" desc=\"\" library=\"\" file=\"\" requirements=\"\" "
       "dockerfile=\"\" context=\"\" port=0"},
      {{"init", "a", "b"}, "error: accepts at most 1 arg(s), received 2"},
      {{"init", "--docker-port", "x"},
       "error: invalid argument \"x\" for \"--docker-port\" flag: parse error on \"x\": not "
       "an integer"},
      // The app commands: an optional app folder, --organization/-o, --app/-a.
      {{"deploy"}, R"(quorvel deploy: dir="." org="" app="" project="" verbose=false)"},
      {{"deploy", "d", "-o", "org", "-a", "app", "-v", "-p", "proj"},
       R"(quorvel deploy: dir="d" org="org" app="app" project="proj" verbose=true)"},
      {{"deploy", "a", "b"}, "error: there must be at most 1 argument for optional app directory"},
      {{"logs", "-t"}, R"(quorvel logs: dir="." org="" app="" timestamps=true)"},
      {{"logs", "--organization", "o", "--app", "a", "d"},
       R"(quorvel logs: dir="d" org="o" app="a" timestamps=false)"},
      {{"delete"}, R"(quorvel delete: dir="." org="" app="")"},
      {{"delete", "d", "-o", "o"}, R"(quorvel delete: dir="d" org="o" app="")"},
      {{"download"}, R"(quorvel download: dir="" org="" app="")"},
      {{"download", "-a", "x", "out"}, R"(quorvel download: dir="out" org="" app="x")"},
      // token
      {{"token", "create"}, R"(quorvel token create: name="" desc="")"},
      {{"token", "create", "-n", "N", "--description", "D"},
       R"(quorvel token create: name="N" desc="D")"},
      {{"token", "revoke", "--id", "abc"}, R"(quorvel token revoke: id="abc")"},
      {{"token", "revoke"}, R"(quorvel token revoke: id="")"},
      // legacy
      {{"legacy", "init", "-n", "N", "-d", "D", "-t", "lib", "-f", "a.py", "-r", "r.txt"},
       "quorvel legacy init: name=\"N\" desc=\"D\" library=\"lib\" file=\"a.py\" "
       "requirements=\"r.txt\" dockerfile=\"\" context=\"\" port=0"},
      {{"legacy", "init", "a", "b"}, "error: accepts at most 1 arg(s), received 2"},
      {{"legacy", "log"}, "quorvel legacy log: timestamps=false"},
      {{"legacy", "log", "-t", "x"}, "quorvel legacy log: timestamps=true"},
      {{"legacy", "log", "a", "b"}, "error: accepts at most 1 arg(s), received 2"},
      {{"legacy", "push", "-v"}, "quorvel legacy push: verbose=true"},
      {{"legacy", "delete", "a", "b"}, "error: accepts at most 1 arg(s), received 2"},
      // Commands without options of their own.
      {{"login"}, "quorvel login"},
      {{"login", "x"}, "error: unknown command \"x\" for \"quorvel login\""},
      {{"version"}, "quorvel version"},
      // The root's one flag, read by every command.
      {{"version", "-l", "debug"}, "quorvel version"},
      {{"version", "--log-level", "loud"},
       "error: invalid argument \"loud\" for \"-l, --log-level\" flag: must be one of "
       "\"debug\", \"info\", \"warning\" or \"error\""},
      {{"organization", "list"}, "quorvel organization list"},
      {{"nothing"}, "error: unknown command \"nothing\" for \"quorvel\""},
  };
  for (const Row& row : rows) {
    std::string line;
    // Joined just for the failure message; each word brings its own leading space, which gives
    // "argv: dev a:b".
    for (const auto& w : row.argv) line += " " + w;
    // EXPECT and not ASSERT, so a failing row does not hide the rows after it.
    EXPECT_EQ(Parse(row.argv), row.want) << "argv:" << line;
  }
}

}  // namespace
}  // namespace quorvel::cmd
