#include "internal/graphql/resolver/resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphql/server.h"
#include "internal/appdevsession/testing.h"
#include "internal/graphql/executor.h"
#include "internal/graphql/resolver/conversion.h"
#include "internal/graphql/schema.h"

namespace quorvel::graphql::resolver {
namespace {

namespace as = appdevsession;
using ::testing::HasSubstr;

// IDs in pre-order: t 0, c 1, x 2 (in c), a 3; listed t, c, a, x.
constexpr char kApp[] = R"([
  {"name": "t", "label": "T", "type": "string", "default": "hi"},
  {"name": "c", "label": "C", "type": "container", "elements": [
    {"name": "x", "label": "X", "type": "slider", "default": 2, "slider_min_value": 1, "slider_max_value": 9}]},
  {"name": "a", "label": "A", "type": "action"}
])";

class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(store_.Create(as::testing::MustParseApp(kApp)));
    root_ = std::make_shared<Resolver>(store_, service_);
    schema_ = NewExecutableSchema(SchemaConfig{nullptr, root_, {}, {}});
    server_ = std::make_unique<::graphql::Server>(*schema_);
  }

  std::string Run(const std::string& query) {
    ::graphql::RawParams params;
    params.query = query;
    ::graphql::Started started = server_->Start(std::move(params), {});
    if (started.failure) return WriteResponse(*started.failure);
    auto r = started.stream->Next({});
    return r ? WriteResponse(*r) : "none";
  }

  as::InMemoryAppSessionRepository store_;
  as::AppSessionService service_ = as::NewAppSessionService(store_);
  std::shared_ptr<Resolver> root_;
  std::shared_ptr<ExecutableSchema> schema_;
  std::unique_ptr<::graphql::Server> server_;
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
  for (const char* id : {"x", "-1", "+1", " 1", "0x1", ""}) {
    auto n = ParseSessionID(id);
    ASSERT_FALSE(n) << id;
    EXPECT_EQ(n.error().text(),
              "strconv.ParseUint: parsing " + base::Quote(id) + ": invalid syntax");
  }
  EXPECT_THAT(ParseSessionID("18446744073709551616").error().text(),
              HasSubstr("value out of range"));
  EXPECT_EQ(ParseSessionID("18446744073709551615").value(), UINT64_MAX);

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
      Context(request.get_token(), nullptr, nullptr), "0", "me");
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
