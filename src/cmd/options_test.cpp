// What each command's flags and argument check make of an argv: one table
// over the real command tree, whose run functions and the root's pre-run
// are replaced for the test by a note of which command would have run.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "cmd/deletecmd/deletecmd.h"
#include "cmd/deploy/deploy.h"
#include "cmd/dev/dev.h"
#include "cmd/download/download.h"
#include "cmd/init/init.h"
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

const char* Bool(bool b) { return b ? "true" : "false"; }

std::string App(const appcmd::AppOptions& o) {
  return base::Format("dir=%q org=%q app=%q", o.app_dir, o.org_slug, o.app_slug);
}

std::string Init(const init::InitializeInput& o) {
  return base::Format(
      "name=%q desc=%q library=%q file=%q requirements=%q dockerfile=%q context=%q port=%d", o.Name,
      o.Description, o.LibraryKey, o.AppFile, o.RequirementsFile, o.Dockerfile, o.DockerContext,
      static_cast<long long>(o.DockerPort));
}

// The options record of each command that has one, as text.
const std::map<std::string, std::function<std::string()>>& Records() {
  static const std::map<std::string, std::function<std::string()>> records = {
      {"quorvel dev",
       [] {
         const auto& o = dev::DevCmdOptions();
         return base::Format("port=%q python=%q module=%q class=%q", o.port, o.pythonInterpreter,
                             o.appLocation.module_path, o.appLocation.class_name);
       }},
      {"quorvel init", [] { return Init(init::InitCmdOptions()); }},
      {"quorvel deploy",
       [] {
         const auto& o = deploy::DeployCmdOptions();
         return base::Format("%s project=%q verbose=%s", App(o.app), o.project_dir,
                             Bool(o.verbose));
       }},
      {"quorvel logs",
       [] {
         const auto& o = logs::LogsCmdOptions();
         return base::Format("%s timestamps=%s", App(o.app), Bool(o.timestamps));
       }},
      {"quorvel delete", [] { return App(deletecmd::DeleteCmdOptions()); }},
      {"quorvel download", [] { return App(download::CmdOptions()); }},
      {"quorvel token create",
       [] {
         const auto& o = token::create::CmdOptions();
         return base::Format("name=%q desc=%q", o.name, o.desc);
       }},
      {"quorvel token revoke",
       [] { return base::Format("id=%q", token::revoke::CmdOptions().id); }},
      {"quorvel legacy init", [] { return Init(legacy::initialize::InitCmdOptions()); }},
      {"quorvel legacy log",
       [] { return base::Format("timestamps=%s", Bool(legacy::log::LogCmdOptions().timestamps)); }},
      {"quorvel legacy push",
       [] { return base::Format("verbose=%s", Bool(legacy::push::PushCmdOptions().verbose)); }},
  };
  return records;
}

void ForEachCommand(cli::Command& cmd, const std::function<void(cli::Command&)>& f) {
  f(cmd);
  for (cli::Command* child : cmd.Commands()) ForEachCommand(*child, f);
}

// The real tree with each run replaced by a note of the command, and every
// record and flag put back as the tree was built before each row.
class OptionsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    cli::Command& root = RootCmd();
    // What the argument checks print is not what the table is about.
    null_ = std::fopen("/dev/null", "w");
    output::SetOutput(null_);
    root.SetOut(null_);
    root.SetErr(null_);
    pre_run_ = std::exchange(root.persistent_pre_run, nullptr);
    ForEachCommand(root, [this](cli::Command& c) {
      if (!c.run) return;
      runs_.emplace_back(&c, c.run);
      c.run = [this](cli::Command& self, const cli::Args&) -> base::Expected<void> {
        ran_ = self.CommandPath();
        return {};
      };
    });
    saved_.dev = dev::DevCmdOptions();
    saved_.init = init::InitCmdOptions();
    saved_.deploy = deploy::DeployCmdOptions();
    saved_.logs = logs::LogsCmdOptions();
    saved_.del = deletecmd::DeleteCmdOptions();
    saved_.download = download::CmdOptions();
    saved_.token_create = token::create::CmdOptions();
    saved_.token_revoke = token::revoke::CmdOptions();
    saved_.legacy_init = legacy::initialize::InitCmdOptions();
    saved_.legacy_log = legacy::log::LogCmdOptions();
    saved_.legacy_push = legacy::push::PushCmdOptions();
  }

  void TearDown() override {
    Reset();
    cli::Command& root = RootCmd();
    root.persistent_pre_run = pre_run_;
    for (auto& [c, run] : runs_) c->run = run;
    root.SetOut(nullptr);
    root.SetErr(nullptr);
    output::SetOutput(nullptr);
    std::fclose(null_);
  }

  void Reset() {
    dev::DevCmdOptions() = saved_.dev;
    init::InitCmdOptions() = saved_.init;
    deploy::DeployCmdOptions() = saved_.deploy;
    logs::LogsCmdOptions() = saved_.logs;
    deletecmd::DeleteCmdOptions() = saved_.del;
    download::CmdOptions() = saved_.download;
    token::create::CmdOptions() = saved_.token_create;
    token::revoke::CmdOptions() = saved_.token_revoke;
    legacy::initialize::InitCmdOptions() = saved_.legacy_init;
    legacy::log::LogCmdOptions() = saved_.legacy_log;
    legacy::push::PushCmdOptions() = saved_.legacy_push;
    ForEachCommand(RootCmd(), [](cli::Command& c) {
      for (auto* set : {&c.Flags(), &c.PersistentFlags()}) {
        for (const auto& flag : set->flags()) {
          if (flag->name == "help") continue;
          ASSERT_TRUE(flag->value->Set(flag->default_text)) << flag->name;
          flag->changed = false;
        }
      }
    });
    ran_.clear();
  }

  // The command that would have run and its record, or the error.
  std::string Parse(const cli::Args& argv) {
    Reset();
    auto result = RootCmd().Execute(argv);
    if (!result) return "error: " + result.error().text();
    auto record = Records().find(ran_);
    if (record == Records().end()) return ran_;
    return ran_ + ": " + record->second();
  }

 private:
  std::FILE* null_ = nullptr;
  cli::RunFunc pre_run_;
  std::vector<std::pair<cli::Command*, cli::RunFunc>> runs_;
  std::string ran_;
  struct {
    dev::DevOptions dev;
    init::InitializeInput init;
    deploy::DeployOptions deploy;
    logs::LogsOptions logs;
    appcmd::AppOptions del;
    appcmd::AppOptions download;
    token::create::CreateOptions token_create;
    token::revoke::RevokeOptions token_revoke;
    init::InitializeInput legacy_init;
    legacy::log::LogOptions legacy_log;
    legacy::push::PushOptions legacy_push;
  } saved_;
};

TEST_F(OptionsTable, ArgvToOptions) {
  struct Row {
    cli::Args argv;
    std::string want;
  };
  const std::string init_defaults =
      "name=\"\" desc=\"\" library=\"\" file=\"\" requirements=\"\" dockerfile=\"\" "
      "context=\"\" port=0";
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
    for (const auto& w : row.argv) line += " " + w;
    EXPECT_EQ(Parse(row.argv), row.want) << "argv:" << line;
  }
}

}  // namespace
}  // namespace quorvel::cmd
