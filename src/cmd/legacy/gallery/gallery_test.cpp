// MoveTool against the fake platform's older tool API, with the move's own
// operation as a fake: which tools are moved, and which step says what.
#include "cmd/legacy/gallery/gallery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakeplatform/fakeplatform.h"
#include "http/http.h"
#include "internal/dir/dir.h"
#include "internal/output/output.h"
#include "testutil/testutil.h"

namespace quorvel::cmd::legacy::gallery {
namespace {

using fakeplatform::Json;

// The steps a move took, by the callbacks it called.
struct Moved {
  base::Expected<void> result;
  std::vector<std::string> steps;
  // What went to the output set with SetOutput. The callbacks below print nothing, so this holds
  // just the messages that MoveTool causes by itself.
  std::string printed;
};

// Runs MoveTool once in `folder`, against a fake platform that answers with `tool` and an
// operation that answers `operation_answer`. The callbacks write into `moved`, so the order of
// `steps` is the order of the calls.
Moved MoveIn(const std::string& folder, bool to_public, const Json& tool,
             base::Expected<gql::app::App> operation_answer) {
  auto& fake = fakeplatform::Shared();
  EXPECT_TRUE(fake.SetScenario({{"graphql", {{"tool", tool}}}}));
  gqlclient::QueryClient client(fake.GraphQLURL(), http::DefaultClient());
  Moved moved;
  Move move{.to_public = to_public,
            .print_not_found = [&] { moved.steps.push_back("not found"); },
            .print_already_there =
                [&](const gql::app::App& t) { moved.steps.push_back("already there " + t.ID); },
            .operation =
                [&](std::string_view id, const gqlclient::QueryClient&) {
                  moved.steps.push_back("moved " + std::string(id));
                  return operation_answer;
                },
            .failure_header = "It failed",
            .print_done = [&](const gql::app::App& t) { moved.steps.push_back("done " + t.ID); }};
  testutil::CapturedFile out;
  output::SetOutput(out.get());
  // MoveTool looks for the ID file in ".", so the working directory must be `folder` during the
  // call. It is put back afterwards so that later cases start from the same place.
  char* cwd = getcwd(nullptr, 0);
  EXPECT_EQ(chdir(folder.c_str()), 0);
  moved.result = MoveTool(client, move);
  EXPECT_EQ(chdir(cwd), 0);
  std::free(cwd);
  // Reset while `out` still exists, so that the output does not keep pointing at a file that ends
  // with this function.
  output::SetOutput(nullptr);
  moved.printed = out.Text();
  return moved;
}

TEST(MoveTool, EachStepOfTheMove) {
  // Differs from public_tool only by having no publicUrl, which is what MoveTool takes as private.
  const Json private_tool = {
      {"data", {{"id", "t-1"}, {"name", "T"}, {"createdAt", "2024-03-05T10:11:12Z"}}}};
  const Json public_tool = {{"data",
                             {{"id", "t-1"},
                              {"name", "T"},
                              {"publicUrl", "https://x/t-1"},
                              {"createdAt", "2024-03-05T10:11:12Z"}}}};
  gql::app::App published;
  published.ID = "t-1";
  struct Case {
    const char* name;
    bool to_public;
    Json tool;
    base::Expected<gql::app::App> answer;
    std::vector<std::string> steps;
    bool ok;
  };
  // A refused operation still records "moved t-1" because the fake notes the call before it
  // answers, but "done" must not follow.
  const Case cases[] = {
      {"published", true, private_tool, published, {"moved t-1", "done t-1"}, true},
      {"unpublished", false, public_tool, published, {"moved t-1", "done t-1"}, true},
      {"public already: no failure", true, public_tool, published, {"already there t-1"}, true},
      {"private already: no failure", false, private_tool, published, {"already there t-1"}, true},
      {"an unknown tool", true, {{"error", "record not found"}}, published, {"not found"}, false},
      {"a refused move",
       true,
       private_tool,
       base::Fail(base::Error::New("no")),
       {"moved t-1"},
       false},
  };
  testutil::TempDir dir;
  testutil::WriteFile(dir / dir::kAppIDFile, "t-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Moved moved = MoveIn(dir.path(), c.to_public, c.tool, c.answer);
    EXPECT_EQ(moved.steps, c.steps);
    EXPECT_EQ(moved.result.has_value(), c.ok);
    // The header belongs to a failed operation alone, so "It failed" must be missing even for the
    // unknown tool, whose move fails too.
    bool refused = !c.answer;
    EXPECT_EQ(moved.printed.find("It failed") != std::string::npos, refused) << moved.printed;
  }
}

// Without an ID file the move ends before any callback or request, and the ID error is what gets
// printed.
TEST(MoveTool, AFolderWithoutAToolIDAsksNothing) {
  testutil::TempDir dir;
  Moved moved = MoveIn(dir.path(), true, Json::object(), gql::app::App{});
  EXPECT_FALSE(moved.result);
  EXPECT_TRUE(moved.steps.empty());
  EXPECT_NE(moved.printed, "");
  EXPECT_TRUE(fakeplatform::Shared().GraphQLRequests().empty());
}

}  // namespace
}  // namespace quorvel::cmd::legacy::gallery
