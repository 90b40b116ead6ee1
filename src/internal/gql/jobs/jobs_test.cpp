/*
 * Runs the two job calls against the shared fake platform. Each test sets the replies it needs
 * before it makes a client, then checks the results, and the first one also checks the requests
 * the fake recorded.
 */
#include "internal/gql/jobs/jobs.h"

#include <gtest/gtest.h>

#include "fakeplatform/fakeplatform.h"

namespace quorvel::gql::jobs {
namespace {

using fakeplatform::Json;

fakeplatform::FakePlatform& Fake() { return fakeplatform::Shared(); }

TEST(Jobs, ListsInReplyOrderAndStopsOne) {
  // The ids are set as j2 before j1, so sorting them on the way would fail the test.
  ASSERT_TRUE(Fake().SetScenario({{"graphql",
                                   {{"jobsByTool", {{"data", {{{"id", "j2"}}, {{"id", "j1"}}}}}},
                                    {"jobStop", {{"data", {{"message", "stopped"}}}}}}}}));
  gqlclient::QueryClient client(Fake().GraphQLURL(), http::DefaultClient());
  auto jobs = JobsByTool("t1", client);
  ASSERT_TRUE(jobs) << jobs.error().text();
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[0].ID, "j2");
  EXPECT_EQ((*jobs)[1].ID, "j1");
  ASSERT_TRUE(JobStop("j2", client));

  Json sent = Fake().GraphQLRequests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) EXPECT_FALSE(r.contains("validationErrors")) << r["validationErrors"];
  EXPECT_EQ(sent[0]["variables"], fakeplatform::ParseJson(R"({"id":"t1"})"));
  EXPECT_EQ(sent[1]["variables"], fakeplatform::ParseJson(R"({"id":"j2"})"));
}

TEST(Jobs, AStopThatFailsIsAnError) {
  ASSERT_TRUE(Fake().SetScenario({{"graphql", {{"jobStop", {{"error", "no such job"}}}}}}));
  gqlclient::QueryClient client(Fake().GraphQLURL(), http::DefaultClient());
  auto stopped = JobStop("j", client);
  ASSERT_FALSE(stopped);
  // The text is the client's prefix followed by the platform's message, which JobStop passes on
  // unchanged.
  EXPECT_EQ(stopped.error().text(), "graphql: server failure: no such job");
}

}  // namespace
}  // namespace quorvel::gql::jobs
