#include "internal/graphql/resolver/resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphql/server.h"
#include "internal/appdevsession/difference.h"
#include "internal/appdevsession/testing.h"
#include "internal/graphql/executor.h"
#include "internal/graphql/resolver/conversion.h"
#include "internal/graphql/schema.h"

namespace quorvel::graphql::resolver {
namespace {

namespace as = appdevsession;
using ::testing::HasSubstr;
using ::testing::Not;

// IDs in pre-order: t 0, c 1, x 2 (in c), a 3; listed t, c, a, x.
constexpr char kApp[] = R"([
  {"name": "t", "label": "T", "type": "string", "default": "hi"},
  {"name": "c", "label": "C", "type": "container", "elements": [
    {"name": "x", "label": "X", "type": "slider", "default": 2, "slider_min_value": 1, "slider_max_value": 9}]},
  {"name": "a", "label": "A", "type": "action"}
])";

class ResolverTest : public ::testing::Test {
 protected:
  virtual std::string App() const { return kApp; }

  void SetUp() override {
    ASSERT_TRUE(Init());
    definition_ = as::testing::MustParseApp(App());
    ASSERT_TRUE(store_.Create(definition_));
    root_ = std::make_shared<Resolver>(store_, service_);
    schema_ = NewExecutableSchema(SchemaConfig{nullptr, root_, {}});
    server_ = std::make_unique<gqlserver::Server>(*schema_);
  }

  std::string Run(const std::string& query) {
    gqlserver::RawParams params;
    params.query = query;
    gqlserver::Started started = server_->Start(std::move(params), {});
    if (started.failure) return gqlserver::WriteResponse(*started.failure);
    auto r = started.stream->Next({});
    return r ? gqlserver::WriteResponse(*r) : "none";
  }

  as::AppDefinition definition_;  // the session's definition, as parsed
  as::InMemoryAppSessionRepository store_;
  as::AppSessionService service_ = as::NewAppSessionService(store_);
  std::shared_ptr<Resolver> root_;
  std::shared_ptr<gqlserver::BoundSchema> schema_;
  std::unique_ptr<gqlserver::Server> server_;
};

TEST_F(ResolverTest, SessionWithNestedElementsAndGraphContext) {
  EXPECT_EQ(
      Run(R"({ toolSession(id: "7") { id name title isActive allElements {
      __typename id label graphContext { parent { __typename id } affects { id } }
      ... on SliderElement { value minValue maxValue } ... on TextField { text: value } } } })"),
      R"({"data":{"toolSession":{"id":"0","name":"N","title":"T","isActive":true,)"
      R"("allElements":[)"
      R"({"__typename":"TextField","id":"0","label":"T","graphContext":{"parent":null,"affects":[]},"text":"hi"},)"
      R"({"__typename":"Container","id":"1","label":"C","graphContext":{"parent":null,"affects":[]}},)"
      R"({"__typename":"Button","id":"3","label":"A","graphContext":{"parent":null,"affects":[]}},)"
      R"({"__typename":"SliderElement","id":"2","label":"X","graphContext":{"parent":{"__typename":"Container","id":"1"},"affects":[]},"value":2,"minValue":1,"maxValue":9}]}}})");
}

TEST_F(ResolverTest, SessionIDs) {
  as::InMemoryAppSessionRepository empty;
  auto root = std::make_shared<Resolver>(empty, as::NewAppSessionService(empty));
  auto s = root->Query()->ToolSession({}, "0");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "session not created yet");
}

TEST_F(ResolverTest, MutationsGoThroughTheService) {
  EXPECT_EQ(
      Run(R"(mutation { elementUpdate(toolSessionId: "0", clientId: "c",
      element: { elementID: "2", sliderValue: 4 }) { __typename id graphContext { parent { id } }
      ... on SliderElement { value } } })"),
      R"({"data":{"elementUpdate":{"__typename":"SliderElement","id":"2","graphContext":{"parent":{"id":"1"}},"value":4}}})");
  EXPECT_EQ(
      Run(R"(mutation { elementTrigger(toolSessionId: "0", clientId: "c", actionElementId: "3") {
      __typename ... on Button { value } } })"),
      R"({"data":{"elementTrigger":{"__typename":"Button","value":""}}})");
  EXPECT_THAT(
      Run(R"(mutation { elementTrigger(toolSessionId: "0", clientId: "c", actionElementId: "0") { id } })"),
      HasSubstr(R"("path":["elementTrigger"]}],"data":null)"));
}

TEST_F(ResolverTest, EventsConvertAndTheForwarderEndsWithItsStream) {
  std::stop_source request;
  auto stream = root_->Subscription()->ToolSessionEvent(
      gqlserver::Context(request.get_token(), nullptr, nullptr), "0", "me");
  ASSERT_TRUE(stream);
  ASSERT_TRUE(service_.UpdateElement(0, "me", {.ElementID = "0", .StringValue = "mine"}));
  ASSERT_TRUE(service_.UpdateElement(0, "other", {.ElementID = "2", .SliderValue = 7}));
  auto event = (*stream)->Receive();
  ASSERT_TRUE(event && *event);
  auto* updated = dynamic_cast<model::ToolSessionElementUpdated*>(event->get());
  ASSERT_NE(updated, nullptr);
  auto* slider = dynamic_cast<model::SliderElement*>(updated->Element.get());
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->Value, 7);
  EXPECT_EQ(slider->GraphContext->Parent->GetID(), "1");

  // The end of the request closes the stream.
  request.request_stop();
  EXPECT_FALSE((*stream)->Receive());
  // Dropping the stream joins the forwarder; a later change finds no one.
  stream->reset();
  EXPECT_TRUE(service_.UpdateElement(0, "other", {.ElementID = "0", .StringValue = "x"}));
}

// Subscribers of one operation get one conversion of an event and one
// written response; other variables (another client) write their own.
TEST_F(ResolverTest, SubscribersOfOneOperationShareTheEventsResponse) {
  const std::string query =
      R"(subscription ($c: ID!) { toolSessionEvent(toolSessionId: "0", clientId: $c) {
      __typename ... on ToolSessionElementUpdated { element { id ... on TextField { value } } } } })";
  std::vector<std::unique_ptr<gqlserver::ResponseStream>> streams;
  for (const char* client : {"me", "me", "you"}) {
    gqlserver::RawParams params;
    params.query = query;
    params.variables = *gqlserver::RawValueFromJSON(std::string(R"({"c":")") + client + "\"}");
    gqlserver::Started started = server_->Start(std::move(params), {});
    ASSERT_FALSE(started.failure) << gqlserver::WriteResponse(*started.failure);
    streams.push_back(std::move(started.stream));
  }
  ASSERT_TRUE(service_.UpdateElement(0, "other", {.ElementID = "0", .StringValue = "new"}));
  std::vector<gqlserver::Response> got;
  for (auto& s : streams) got.push_back(*s->Next({}));
  const std::string want =
      R"({"data":{"toolSessionEvent":{"__typename":"ToolSessionElementUpdated",)"
      R"("element":{"id":"0","value":"new"}}}})";
  for (const auto& r : got) EXPECT_EQ(gqlserver::WriteResponse(r), want);
  ASSERT_TRUE(got[0].written);
  EXPECT_EQ(got[0].written, got[1].written);
  EXPECT_NE(got[0].written, got[2].written);
}

TEST_F(ResolverTest, AliasesShareOneConversionOfTheSession) {
  // A client stores a 16 MiB value; each alias of the session used to copy
  // and convert the whole session again.
  const std::string big(16 << 20, 'x');
  ASSERT_TRUE(service_.UpdateElement(0, "c", {.ElementID = "0", .StringValue = big}));
  std::string query = "{";
  for (int i = 0; i < 1000; ++i)
    query += " s" + std::to_string(i) + R"(: toolSession(id: "0") { id })";
  std::string response = Run(query + " }");
  EXPECT_THAT(response, HasSubstr(R"("s999":{"id":"0"})"));
  EXPECT_THAT(response, Not(HasSubstr("errors")));

  // Reads of an unchanged session share its list of elements (each alias
  // used to copy the list: 1,000 aliases of a session of 99,999 elements
  // took a second), each with a client ID of its own; a change is converted
  // anew.
  auto a = root_->Query()->ToolSession({}, "0").value();
  auto b = root_->Query()->ToolSession({}, "0").value();
  EXPECT_EQ(a->AllElements.list().data(), b->AllElements.list().data());
  EXPECT_NE(a->ClientID, b->ClientID);
  ASSERT_TRUE(service_.UpdateElement(0, "c", {.ElementID = "0", .StringValue = "small"}));
  auto c = root_->Query()->ToolSession({}, "0").value();
  EXPECT_NE(c->AllElements[0], a->AllElements[0]);
  EXPECT_EQ(static_cast<model::TextField&>(*c->AllElements[0]).Value, "small");
}

// The deepest and the widest sessions allowed: a chain of containers with
// one number at the bottom, and one container holding all the rest. Before,
// the first took 43 s to serve and the second was not served within 60 s.
struct Shape {
  const char* name;
  size_t depth;
  size_t leaves;
};

class LargeSessionTest : public ResolverTest, public ::testing::WithParamInterface<Shape> {
 protected:
  std::string App() const override {
    return as::testing::Chain(GetParam().depth, GetParam().leaves);
  }
};

// Serving and diffing are cases of their own: each takes seconds at these
// sizes under the sanitizers, and apart they run side by side.
TEST_P(LargeSessionTest, IsServedWhole) {
  const Shape& shape = GetParam();
  auto served = nlohmann::json::parse(
      Run(R"({ toolSession(id: "0") { allElements { id graphContext { parent { id } } } } })"));
  const auto& all = served["data"]["toolSession"]["allElements"];
  ASSERT_EQ(all.size(), shape.depth + shape.leaves);
  // Numbered in pre-order: the containers, then the numbers; the last
  // number stands under the innermost container.
  EXPECT_EQ(all.back()["id"], std::to_string(shape.depth + shape.leaves - 1));
  EXPECT_EQ(all.back()["graphContext"]["parent"]["id"], std::to_string(shape.depth - 1));
}

TEST_P(LargeSessionTest, IsDiffed) {
  const Shape& shape = GetParam();
  as::AppDefinition definition = definition_;
  auto diff = [&] {
    return store_.Read(0)->Read(
        [&](const as::AppSession& s) { return as::GetAppSessionDifference(definition, s); });
  };
  auto same = diff();
  EXPECT_TRUE(same.Added.empty() && same.Removed.empty() && same.Updated.empty());
  // Relabel the last number and drop the one before it.
  as::AppDefinitionElement* inner = &definition.Elements[0];
  while (inner->Elements.front().Type == "container") inner = &inner->Elements.front();
  inner->Elements.back().Label = "L";
  inner->Elements.erase(inner->Elements.end() - 2);
  definition.SetElementParents();
  auto changed = diff();
  EXPECT_TRUE(changed.Added.empty());
  ASSERT_EQ(changed.Removed.size(), 1u);
  EXPECT_EQ(changed.Removed[0].Name, "n" + std::to_string(shape.leaves - 2));
  ASSERT_EQ(changed.Updated.size(), 1u);
  EXPECT_EQ(changed.Updated[0].Label, "L");
}

INSTANTIATE_TEST_SUITE_P(Shapes, LargeSessionTest,
                         ::testing::Values(Shape{"deep", as::kMaxAppDefinitionDepth - 1, 2},
                                           Shape{"wide", 1, as::kMaxAppDefinitionElements - 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConversionTest, EventsByTheirElement) {
  as::AppSession session;
  as::AppSessionElement c{.ID = 1, .Name = "c", .Type = "container"};
  as::AppSessionElement n{.ID = 2, .ParentID = "1", .Name = "n", .Type = "number"};
  as::AppSessionElement bad{.ID = 3, .ParentID = "2", .Name = "b", .Type = "Number"};
  as::AppSessionElement orphan{.ID = 4, .ParentID = "99", .Name = "o", .Type = "html"};
  session.Elements = {c, n, bad, orphan};
  auto el = [](const as::AppSessionElement& e) {
    return std::make_shared<const as::AppSessionElement>(e);
  };

  as::AppSessionEvent added{.AddedElement = el(n)};
  auto a = std::dynamic_pointer_cast<model::ToolSessionElementAdded>(
      AppSessionEventFromDomain(session, added));
  ASSERT_TRUE(a && a->Element);
  EXPECT_EQ(a->Element->GetGraphContext()->Parent->GetID(), "1");

  // A triggered element is a button whatever its type.
  as::AppSessionEvent triggered{.TriggeredActionElement = el(n)};
  auto t = std::dynamic_pointer_cast<model::ToolSessionActionTriggered>(
      AppSessionEventFromDomain(session, triggered));
  ASSERT_TRUE(t && t->Element);
  EXPECT_EQ(t->Element->ID, "2");

  as::AppSessionEvent removed{.RemovedElement = el(bad)};
  auto r = std::dynamic_pointer_cast<model::ToolSessionElementRemoved>(
      AppSessionEventFromDomain(session, removed));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Element, nullptr);  // no API type for it

  EXPECT_EQ(AppSessionEventFromDomain(session, as::AppSessionEvent{}), nullptr);

  // A parent that is not a container, or not there, gives an empty context.
  as::AppSessionElement under_number{.ID = 5, .ParentID = "2", .Name = "u", .Type = "string"};
  EXPECT_EQ(AppSessionElementFromDomain(session, under_number)->GetGraphContext()->Parent, nullptr);
  EXPECT_EQ(AppSessionElementFromDomain(session, orphan)->GetGraphContext()->Parent, nullptr);
  auto all = AppSessionElementsFromDomain(session);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2], nullptr);

  EXPECT_NE(NewClientID(), NewClientID());
  EXPECT_EQ(NewClientID().size(), 36u);
}

}  // namespace
}  // namespace quorvel::graphql::resolver
