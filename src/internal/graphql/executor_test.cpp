/*
 * Runs whole operations through a harness and checks the response text and the resolver calls it
 * recorded, so key order, error order and number format all count. Table tests go through
 * RunCases, which gives a case its own harness holding the session of SmallSession; a setup
 * function can then replace that session, set resolver hooks by operation name or swap directive
 * functions. A hook, often made with Gives, supplies the resolver's result. Tests of
 * subscriptions, ordering and concurrency drive the harness themselves with Start, Next and Stop.
 */
#include "internal/graphql/executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "internal/graphql/executor_test_util.h"
#include "internal/graphql/marshal.h"

namespace quorvel::graphql {
namespace {

using testing::Harness;
using testing::MakeElement;
namespace m = model;

// Reads the fixture below QV_SOURCE_DIR, or below the current directory when the variable is not
// set. A file that cannot be opened is not reported here: the text is then empty, and
// GetToolSession fails on it with std::out_of_range because its query is not found.
std::string WebPageOperations() {
  const char* dir = std::getenv("QV_SOURCE_DIR");
  std::ifstream in(std::string(dir ? dir : ".") +
                   "/tests/fixtures/graphql/webpage-operations.graphql");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The web page's query, as the only operation of its document.
std::string GetToolSession() {
  std::string ops = WebPageOperations();
  size_t q = ops.find("query GET_TOOL_SESSION");
  size_t end = ops.find("\n}\n", q);
  // The part before the first query is kept because definitions there, such as fragments, may be
  // used by the query; everything after the query is left out. The end is the first closing brace
  // alone at the start of a line, so inner braces have to be indented, and the 3 takes in that
  // brace with the line breaks on both sides.
  return ops.substr(0, ops.find("query ")) + ops.substr(q, end + 3 - q);
}

// A session of five elements under one container.
std::shared_ptr<m::ToolSession> SmallSession() {
  // Element n has the ID n as text and sits at index n - 1 of AllElements, which later tests count
  // on: index 2 is the button and index 3 the text field with ID 4. The container is the parent of
  // the other five and has none itself.
  auto s = std::make_shared<m::ToolSession>();
  s->ID = "0";
  s->Name = "demo";
  s->IsActive = true;
  s->ClientID = "c1";
  s->Title = "Demo";
  auto box = MakeElement<m::Container>("1", "box", "Box");
  auto slider = MakeElement<m::SliderElement>("2", "s", "Slider", box);
  // The three numbers cover different formats: 2500000 is written as 2.5e+06, 0.1 keeps its short
  // form and 100 gets no fraction.
  slider->Value = 2.5e6;
  slider->MinValue = 0.1;
  slider->MaxValue = 100;
  auto button = MakeElement<m::Button>("3", "b", "Run", box);
  auto text = MakeElement<m::TextField>("4", "t", "Text", box);
  text->Value = std::string("a\t\"\x01", 4);
  auto number = MakeElement<m::NumberField>("5", "n", "Num", box);
  number->Value = -3;
  number->GraphContext->AffectedBy = {slider};
  auto html = MakeElement<m::HTMLElement>("6", "h", "Html", box);
  html->HTML = "<b>x</b>";
  s->AllElements = {box, slider, button, text, number, html};
  return s;
}

// Each element type of SmallSession passes through the query once, so the fields special to a type
// are covered too. Empty lists are written as [] and the container's missing parent as null,
// neither with an error.
TEST(ExecutorTest, WebPageQuery) {
  Harness h;
  h.root->session = SmallSession();
  EXPECT_EQ(
      h.Run(GetToolSession(), R"({"id":"0"})"),
      R"({"data":{"toolSession":{"__typename":"ToolSession","id":"0","clientID":"c1","name":"demo","title":"Demo","allElements":[)"
      R"({"__typename":"Container","id":"1","name":"box","label":"Box","graphContext":{"__typename":"ElementGraphContext","affectedBy":[],"affects":[],"parent":null}},)"
      R"({"__typename":"SliderElement","id":"2","name":"s","label":"Slider","sliderValue":2.5e+06,"maxValue":100,"minValue":0.1,"graphContext":{"__typename":"ElementGraphContext","affectedBy":[],"affects":[],"parent":{"__typename":"Container","id":"1","name":"box","label":"Box"}}},)"
      R"({"__typename":"Button","id":"3","name":"b","label":"Run","buttonValue":"","graphContext":{"__typename":"ElementGraphContext","affectedBy":[],"affects":[],"parent":{"__typename":"Container","id":"1","name":"box","label":"Box"}}},)"
      R"({"__typename":"TextField","id":"4","name":"t","label":"Text","textValue":"a\t\"\u0001","graphContext":{"__typename":"ElementGraphContext","affectedBy":[],"affects":[],"parent":{"__typename":"Container","id":"1","name":"box","label":"Box"}}},)"
      R"({"__typename":"NumberField","id":"5","name":"n","label":"Num","numberValue":-3,"graphContext":{"__typename":"ElementGraphContext","affectedBy":[{"id":"2","__typename":"SliderElement"}],"affects":[],"parent":{"__typename":"Container","id":"1","name":"box","label":"Box"}}},)"
      R"({"__typename":"HTMLElement","id":"6","name":"h","label":"Html","html":"<b>x</b>","graphContext":{"__typename":"ElementGraphContext","affectedBy":[],"affects":[],"parent":{"__typename":"Container","id":"1","name":"box","label":"Box"}}}]}}})");
}

// Variables are JSON text, and empty text stands for none. The response has to match to the byte.
// An empty list of calls is a claim of its own: the operation was stopped before a resolver ran,
// for instance by argument decoding, a directive or validation.
struct Case {
  std::string name;
  std::string query;
  std::string variables;
  std::string response;
  std::vector<std::string> calls;  // the resolver operations called
};

// A case gets a fresh harness and session, so a mutation in one cannot show up in the next. The
// setup function runs after the default session is in place and may therefore change or replace
// it. Standard error is captured and dropped because fatal errors print their value and stack
// there.
void RunCases(const std::vector<Case>& cases, const std::function<void(Harness&)>& setup = {}) {
  for (const Case& c : cases) {
    Harness h;
    h.root->session = SmallSession();
    if (setup) setup(h);
    ::testing::internal::CaptureStderr();
    std::string got = h.Run(c.query, c.variables.empty() ? "{}" : c.variables);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.response) << c.name;
    // Query root fields run at the same time: their calls in any order.
    std::vector<std::string> calls = h.root->Calls(), want = c.calls;
    std::sort(calls.begin(), calls.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(calls, want) << c.name;
  }
}

// An ID reaches the resolver as text however it was given: the literal 42 is recorded as
// ToolSession(42), and the JSON number 1e3 keeps its spelling and then fails to parse as an
// unsigned number. An optional key given as null leaves the record's member unset, so the number
// field gets no number and the update is refused. The text Inf does decode as a float and the
// update runs; only writing the value fails, which nulls that one field. A missing listElement and
// an explicit null look the same to the resolver.
TEST(ExecutorTest, SessionRootFields) {
  RunCases({
      {"element update",
       R"(mutation($e: ElementInput!) { elementUpdate(toolSessionId: "0", clientId: "c", element: $e) { id ... on TextField { value } } })",
       R"({"e":{"elementID":"4","textValue":"new"}})",
       R"({"data":{"elementUpdate":{"id":"4","value":"new"}}})",
       {"ElementUpdate(0,c,4)"}},
      {"element trigger",
       R"(mutation { elementTrigger(toolSessionId: "0", clientId: "c", actionElementId: "3") { __typename id } })",
       "",
       R"({"data":{"elementTrigger":{"__typename":"Button","id":"3"}}})",
       {"ElementTrigger(0,c,3)"}},
      {"resolver error with alias",
       R"({ a: toolSession(id: "x") { id } })",
       "",
       R"({"errors":[{"message":"strconv.ParseUint: parsing \"x\": invalid syntax","path":["a"]}],"data":null})",
       {"ToolSession(x)"}},
      {"integer ID literal",
       R"({ toolSession(id: 42) { id } })",
       "",
       R"({"data":{"toolSession":{"id":"0"}}})",
       {"ToolSession(42)"}},
      {"JSON number ID variable",
       R"(query($id: ID!) { toolSession(id: $id) { id } })",
       R"({"id":1e3})",
       R"({"errors":[{"message":"strconv.ParseUint: parsing \"1e3\": invalid syntax","path":["toolSession"]}],"data":null})",
       {"ToolSession(1e3)"}},
      {"stub toolSessionCreate",
       R"(mutation { toolSessionCreate { id } })",
       "",
       R"({"errors":[{"message":"internal system error","path":["toolSessionCreate"]}],"data":null})",
       {"ToolSessionCreate()"}},
      {"stub elementSelectionUpdate",
       R"(mutation { elementSelectionUpdate(clientId: "c", elementSelection: {selectElementID: "1", selectedOptionID: "2"}) { id } })",
       "",
       R"({"errors":[{"message":"internal system error","path":["elementSelectionUpdate"]}],"data":null})",
       {"ElementSelectionUpdate(c,1,2)"}},
      {"stub listElementAdd without input",
       R"(mutation { listElementAdd(clientId: "c") { id } })",
       "",
       R"({"errors":[{"message":"internal system error","path":["listElementAdd"]}],"data":null})",
       {"ListElementAdd(c,<nil>)"}},
      {"listElementAdd with null input",
       R"(mutation { listElementAdd(clientId: "c", listElement: null) { id } })",
       "",
       R"({"errors":[{"message":"internal system error","path":["listElementAdd"]}],"data":null})",
       {"ListElementAdd(c,<nil>)"}},
      {"stub listElementRemove",
       R"(mutation { listElementRemove(clientId: "c", listItemID: "9") { id } })",
       "",
       R"({"errors":[{"message":"internal system error","path":["listElementRemove"]}],"data":null})",
       {"ListElementRemove(c,9)"}},
      {"upload argument given a text",
       R"(mutation { p: buildPush(file: "x", id: 7) { buildId } })",
       "",
       R"({"errors":[{"message":"string is not an Upload","path":["p","file"]}],"data":null})",
       {}},
      {"null optional key is absent",
       R"(mutation($e: ElementInput!) { elementUpdate(toolSessionId: "0", clientId: "c", element: $e) { id } })",
       R"({"e":{"elementID":"5","numberValue":null}})",
       R"({"errors":[{"message":"element type does not match the value","path":["elementUpdate"]}],"data":null})",
       {"ElementUpdate(0,c,5)"}},
      {"text holding Inf for a float",
       R"(mutation($e: ElementInput!) { elementUpdate(toolSessionId: "0", clientId: "c", element: $e) { ... on NumberField { value } } })",
       R"({"e":{"elementID":"5","numberValue":"Inf"}})",
       R"({"errors":[{"message":"cannot marshal infinite no NaN float values","path":["elementUpdate","value"]}],"data":{"elementUpdate":{"value":null}}})",
       {"ElementUpdate(0,c,5)"}},
  });
}

// Numbers for a Float inside a variable arrive as their text, or as text
// holding a number, and the Float reader parses both; a Float literal must
// be a finite 64-bit value.
TEST(ExecutorTest, FloatsInVariablesAndLiterals) {
  // Decodes the number and writes it back, so a case sees both directions: the text 1.5 comes back
  // as the number 1.5, and -0 keeps its sign.
  const std::string update =
      R"(mutation($e: ElementInput!) { elementUpdate(toolSessionId: "0", clientId: "c", element: $e) { ... on NumberField { value } } })";
  // The error path runs on past the field into the argument and the input key that failed. The
  // number 1e999 and the text holding it share this response, and neither reaches the resolver.
  const std::string out_of_range =
      R"({"errors":[{"message":"parsing 1e999: value out of range","path":["elementUpdate","element","numberValue"]}],"data":null})";
  // The two literals fail in validation, before anything is executed, so their responses have
  // locations and no data key. Column 100 is where the literal starts: 99 characters of the
  // operation come before it in both, as numberValue and sliderValue are equally long. The second
  // literal is a 1 with 400 zeros, an integer by its spelling but beyond the largest finite double
  // of about 1.8e308.
  RunCases({
      {"text holding a number",
       update,
       R"({"e":{"elementID":"5","numberValue":"1.5"}})",
       R"({"data":{"elementUpdate":{"value":1.5}}})",
       {"ElementUpdate(0,c,5)"}},
      {"negative zero",
       update,
       R"({"e":{"elementID":"5","numberValue":-0}})",
       R"({"data":{"elementUpdate":{"value":-0}}})",
       {"ElementUpdate(0,c,5)"}},
      {"number beyond the float range",
       update,
       R"({"e":{"elementID":"5","numberValue":1e999}})",
       out_of_range,
       {}},
      {"text beyond the float range",
       update,
       R"({"e":{"elementID":"5","numberValue":"1e999"}})",
       out_of_range,
       {}},
      {"literal beyond the float range",
       R"(mutation { elementUpdate(toolSessionId: "0", clientId: "c", element: {elementID: "5", numberValue: 1e400}) { id } })",
       "",
       R"({"errors":[{"message":"Expected value of type \"Float\", found 1e400.","locations":[{"line":1,"column":100}]}]})",
       {}},
      {"integer literal beyond the float range",
       R"(mutation { elementUpdate(toolSessionId: "0", clientId: "c", element: {elementID: "5", sliderValue: 1)" +
           std::string(400, '0') + R"(}) { id } })",
       "",
       R"({"errors":[{"message":"Expected value of type \"Float\", found 1)" +
           std::string(400, '0') + R"(.","locations":[{"line":1,"column":100}]}]})",
       {}},
  });
}

TEST(ExecutorTest, StubWritesItsValueAndStackToStandardError) {
  Harness h;
  ::testing::internal::CaptureStderr();
  h.Run(R"(mutation { toolSessionCreate { id } })");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err,
              ::testing::StartsWith("not implemented: ToolSessionCreate - toolSessionCreate\n\n"));
  // The stack after the empty line differs between builds, so the test asks only that something
  // follows.
  EXPECT_GT(err.size(),
            std::string("not implemented: ToolSessionCreate - toolSessionCreate\n\n").size());
}

// Every platform root field stops at its directive or its stub.
TEST(ExecutorTest, PlatformRootFieldsInTheDevelopmentServer) {
  // With the harness's directive functions left as they are, a guarded field fails with one of
  // these messages and its resolver is not called, which the empty call lists show. A field that
  // gets past its directives reaches its stub: the call is recorded and the fatal error turns into
  // internal system error.
  const std::string hasRole = "directive hasRole is not implemented";
  const std::string invitation = "directive canAccessInvitation is not implemented";
  const std::string track = "directive trackOperation is not implemented";
  // Builds a response with a single error. The data argument is raw JSON because its shape depends
  // on the field's type: a failed non-null field such as me gives null for all the data, while the
  // nullable publicTools gives an object in which only that key is null.
  auto err = [](const std::string& msg, const std::string& key, const std::string& data) {
    return R"({"errors":[{"message":")" + msg + R"(","path":[")" + key + R"("]}],"data":)" + data +
           "}";
  };
  // The two upload mutations fail while their arguments are decoded: the text and the integer 5
  // are named by their kinds, string and int64, with the argument at the end of the path. A
  // subscription that cannot start has no data key at all, unlike a query or mutation that fails
  // while running. In the last two cases the session resolves both times; whether it is kept
  // depends on the type of the other field.
  RunCases({
      {"me", "{ me { fullName } }", "", err(hasRole, "me", "null"), {}},
      {"organization",
       "{ organization { __typename } }",
       "",
       err(hasRole, "organization", "null"),
       {}},
      {"organization with slug",
       R"({ organization(organizationSlug: "o") { __typename } })",
       "",
       err(hasRole, "organization", "null"),
       {}},
      {"organizationInvitation",
       R"({ organizationInvitation(invitationId: "i") { __typename } })",
       "",
       err(invitation, "organizationInvitation", R"({"organizationInvitation":null})"),
       {}},
      {"publicTools",
       "{ publicTools { name } }",
       "",
       err("internal system error", "publicTools", R"({"publicTools":null})"),
       {"PublicTools()"}},
      {"tool under an alias",
       R"({ a: tool(id: "1") { id } })",
       "",
       err("internal system error", "a", "null"),
       {"Tool(1)"}},
      {"tools", "{ tools { id } }", "", err(hasRole, "tools", "null"), {}},
      {"job",
       R"({ job(id: "1") { id } })",
       "",
       err("internal system error", "job", "null"),
       {"Job(1)"}},
      {"jobsByTool",
       R"({ jobsByTool(id: "1") { id } })",
       "",
       err("internal system error", "jobsByTool", "null"),
       {"JobsByTool(1)"}},
      {"jobs", "{ jobs { id } }", "", err("internal system error", "jobs", "null"), {"Jobs()"}},
      {"organizationCreate",
       R"(mutation { organizationCreate(input: {name: "n"}) { id } })",
       "",
       err(hasRole, "organizationCreate", "null"),
       {}},
      {"organizationRename",
       R"(mutation { organizationRename(organizationId: "o", name: "n") { __typename } })",
       "",
       err(hasRole, "organizationRename", "null"),
       {}},
      {"organizationInvitationCreate without input",
       R"(mutation { organizationInvitationCreate(organizationId: "o") { __typename } })",
       "",
       err(hasRole, "organizationInvitationCreate", "null"),
       {}},
      {"organizationInvitationAccept",
       R"(mutation { organizationInvitationAccept(invitationId: "i") { __typename } })",
       "",
       err(invitation, "organizationInvitationAccept", R"({"organizationInvitationAccept":null})"),
       {}},
      {"toolCreate",
       R"(mutation { toolCreate(input: {userId: 3, manifest: "m"}) { id } })",
       "",
       err(track, "toolCreate", "null"),
       {}},
      {"toolPublish",
       R"(mutation { toolPublish(id: "1") { id } })",
       "",
       err(track, "toolPublish", "null"),
       {}},
      {"toolUnpublish",
       R"(mutation { toolUnpublish(id: "1") { id } })",
       "",
       err(track, "toolUnpublish", "null"),
       {}},
      {"toolDelete",
       R"(mutation { toolDelete(id: "1") { __typename } })",
       "",
       err(track, "toolDelete", "null"),
       {}},
      {"organizationAppDeploy with a text archive",
       R"(mutation { organizationAppDeploy(appId: "a", organizationSlug: "o", appArchive: 5) { buildId } })",
       "",
       R"({"errors":[{"message":"int64 is not an Upload","path":["organizationAppDeploy","appArchive"]}],"data":null})",
       {}},
      {"jobStart",
       R"(mutation { jobStart(toolHash: "h", hashType: shared) { id } })",
       "",
       err(track, "jobStart", "null"),
       {}},
      {"jobStop",
       R"(mutation { jobStop(id: "1") { message } })",
       "",
       err("internal system error", "jobStop", "null"),
       {"JobStop(1)"}},
      {"buildPush with a text file",
       R"(mutation { buildPush(file: "f", id: "1") { buildId } })",
       "",
       R"({"errors":[{"message":"string is not an Upload","path":["buildPush","file"]}],"data":null})",
       {}},
      {"buildEvents",
       R"(subscription { buildEvents(buildId: "b") { __typename } })",
       "",
       R"({"errors":[{"message":"internal system error","path":["buildEvents"]}]})",
       {"BuildEvents(b)"}},
      {"deployEvents",
       R"(subscription { deployEvents(toolID: "t") { __typename } })",
       "",
       R"({"errors":[{"message":"internal system error","path":["deployEvents"]}]})",
       {"DeployEvents(t)"}},
      {"logs",
       R"(subscription { logs(appId: "a") { message } })",
       "",
       R"({"errors":[{"message":"internal system error","path":["logs"]}]})",
       {"Logs(a)"}},
      {"a failed nullable field keeps the others",
       R"({ publicTools { name } toolSession(id: "0") { id } })",
       "",
       R"({"errors":[{"message":"internal system error","path":["publicTools"]}],"data":{"publicTools":null,"toolSession":{"id":"0"}}})",
       {"PublicTools()", "ToolSession(0)"}},
      {"a failed non-null field nulls the data",
       R"({ toolSession(id: "0") { id } me { fullName } })",
       "",
       R"({"errors":[{"message":"directive hasRole is not implemented","path":["me"]}],"data":null})",
       {"ToolSession(0)"}},
  });
}

// Mutations run in order, each even after one has failed.
TEST(ExecutorTest, MutationsRunInOrderAfterFailures) {
  // The first field fails at its directive, the second succeeds and the third is a stub. Because
  // the failed fields are non-null, the response has no data, yet the change made by the second
  // stays in the session: a mutation is not rolled back when its neighbour fails.
  Harness h;
  h.root->session = SmallSession();
  ::testing::internal::CaptureStderr();
  std::string got = h.Run(R"(mutation {
    organizationCreate(input: {name: "n"}) { id }
    elementUpdate(toolSessionId: "0", clientId: "c", element: {elementID: "4", textValue: "changed"}) { id }
    jobStop(id: "1") { message }
  })");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      got,
      R"({"errors":[{"message":"directive hasRole is not implemented","path":["organizationCreate"]},)"
      R"({"message":"internal system error","path":["jobStop"]}],"data":null})");
  // Compared unsorted, unlike in RunCases, since the order of mutations is what is tested. The
  // organizationCreate call is missing because its directive stopped it.
  EXPECT_EQ(h.root->Calls(), (std::vector<std::string>{"ElementUpdate(0,c,4)", "JobStop(1)"}));
  EXPECT_EQ(static_cast<m::TextField&>(*h.root->session->AllElements[3]).Value, "changed");
  EXPECT_THAT(err, ::testing::StartsWith("not implemented: JobStop - jobStop\n\n"));
  EXPECT_EQ(h.Next(), "none");
  EXPECT_EQ(Harness().Run("mutation { __typename }"), R"({"data":{"__typename":"Mutation"}})");
}

// Makes a resolver hook that ignores its context and gives a copy of the value on each call. The
// std::any holds exactly the type T, so a concrete record has to be converted to the reference
// type of its interface or union before it is passed, as is done with OrganizationNotFound and
// OrganizationQueryResult.
template <typename T>
std::function<Result<gqlserver::AnyValue>(const gqlserver::Context&)> Gives(T value) {
  return
      [value](const gqlserver::Context&) -> Result<gqlserver::AnyValue> { return std::any(value); };
}

// A record type that no interface dispatcher knows.
struct Stranger final : m::Element {
  std::shared_ptr<m::ElementGraphContext> gc;
  std::string id;
  const std::shared_ptr<m::ElementGraphContext>& GetGraphContext() const override { return gc; }
  const std::string& GetID() const override { return id; }
  const std::string& GetLabel() const override { return id; }
  const std::string& GetName() const override { return id; }
};

// A null where the schema allows none moves up to the nearest nullable place, and since the chain
// from toolSession down to the list entries is non-null, it reaches the data as a whole. The error
// keeps the path where the null was found, here graphContext of the element at index 1, not the
// place that became null. A null is noticed only when its field is selected: the same element
// without graphContext is written in full.
TEST(ExecutorTest, NullRules) {
  const std::string q =
      R"({ toolSession(id: "0") { allElements { id graphContext { parent { id } } } } })";
  RunCases(
      {
          {"empty graph context nulls the element, the list and the session",
           q,
           "",
           R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["toolSession","allElements",1,"graphContext"]}],"data":null})",
           {"ToolSession(0)"}},
          {"the same element without graphContext is written",
           R"({ toolSession(id: "0") { allElements { id } } })",
           "",
           R"({"data":{"toolSession":{"allElements":[{"id":"1"},{"id":"2"}]}}})",
           {"ToolSession(0)"}},
      },
      [](Harness& h) {
        auto box = MakeElement<m::Container>("1", "box", "Box");
        auto bad = MakeElement<m::Button>("2", "b", "B");
        bad->GraphContext = nullptr;
        h.root->session->AllElements = {box, bad};
      });
  RunCases(
      {
          {"an empty entry in [Element!]!",
           R"({ toolSession(id: "0") { id allElements { id } } })",
           "",
           R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["toolSession","allElements",0]}],"data":null})",
           {"ToolSession(0)"}},
      },
      [](Harness& h) { h.root->session->AllElements = {nullptr}; });
  // The type of the list decides: affectedBy allows null entries and keeps the empty one in its
  // place between the IDs 1 and 2, where an empty entry in allElements cost everything.
  RunCases(
      {
          {"[Element]! keeps empty entries; the empty list is []",
           R"({ toolSession(id: "0") { allElements { ... on Container { graphContext { affectedBy { id } affects { id } } } } } })",
           "",
           R"({"data":{"toolSession":{"allElements":[{"graphContext":{"affectedBy":[{"id":"1"},null,{"id":"2"}],"affects":[]}}]}}})",
           {"ToolSession(0)"}},
      },
      [](Harness& h) {
        auto box = MakeElement<m::Container>("1", "box", "Box");
        // Not owning: box owning itself would outlive the test.
        std::shared_ptr<m::Element> self(std::shared_ptr<void>(), box.get());
        box->GraphContext->AffectedBy = {self, nullptr, MakeElement<m::Button>("2", "b", "B")};
        h.root->session->AllElements = {box};
      });
  // A fatal error is treated differently from a null. The list is replaced by an empty one and the
  // session with its ID stays, though the healthy entry at index 0 is lost too.
  RunCases(
      {
          {"a fatal error in an entry costs the whole list",
           R"({ toolSession(id: "0") { id allElements { id } } })",
           "",
           R"({"errors":[{"message":"internal system error","path":["toolSession","allElements",1]}],"data":{"toolSession":{"id":"0","allElements":[]}}})",
           {"ToolSession(0)"}},
      },
      [](Harness& h) {
        auto odd = std::make_shared<Stranger>();
        h.root->session->AllElements = {h.root->session->AllElements[0], odd};
      });
  // Every entry runs, also after one has failed: each failure is reported.
  std::string errors;
  // The expected errors stand in index order, 0 to 9, whichever entry happens to fail first.
  for (int i = 0; i < 10; ++i) {
    errors += std::string(i > 0 ? "," : "") +
              R"({"message":"internal system error","path":["toolSession","allElements",)" +
              std::to_string(i) + "]}";
  }
  RunCases(
      {
          {"every failing entry of a long list is reported",
           R"({ toolSession(id: "0") { allElements { id } } })",
           "",
           R"({"errors":[)" + errors + R"(],"data":{"toolSession":{"allElements":[]}}})",
           {"ToolSession(0)"}},
      },
      [](Harness& h) {
        h.root->session->AllElements.clear();
        for (int i = 0; i < 10; ++i) {
          h.root->session->AllElements.push_back(std::make_shared<Stranger>());
        }
      });
  // JSON has no NaN, so the value is written as null with an error; the field is nullable, which
  // is why the element and its ID are kept.
  RunCases(
      {
          {"NaN is null with an error, its object stays",
           R"({ toolSession(id: "0") { allElements { ... on NumberField { id value } } } })",
           "",
           R"({"errors":[{"message":"cannot marshal infinite no NaN float values","path":["toolSession","allElements",0,"value"]}],"data":{"toolSession":{"allElements":[{"id":"5","value":null}]}}})",
           {"ToolSession(0)"}},
      },
      [](Harness& h) {
        auto n = MakeElement<m::NumberField>("5", "n", "N");
        n->Value = std::nan("");
        h.root->session->AllElements = {n};
      });
  RunCases(
      {
          {"an empty session reference",
           R"({ toolSession(id: "0") { id } })",
           "",
           R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["toolSession"]}],"data":null})",
           {"ToolSession(0)"}},
      },
      [](Harness& h) { h.root->hooks["ToolSession"] = Gives(std::shared_ptr<m::ToolSession>()); });
  RunCases(
      {
          {"an empty element from a mutation is no value",
           R"(mutation { elementTrigger(toolSessionId: "0", clientId: "c", actionElementId: "3") { id } })",
           "",
           R"({"errors":[{"message":"must not be null","path":["elementTrigger"]}],"data":null})",
           {"ElementTrigger(0,c,3)"}},
      },
      [](Harness& h) { h.root->hooks["ElementTrigger"] = Gives(std::shared_ptr<m::Element>()); });
}

// A long list keeps its late (float) errors in order, a fatal error in any
// entry costs the whole list and a null entry of [Element!]! the session.
TEST(ExecutorTest, LongListsKeepLateErrorsFatalsAndNulls) {
  const std::string q =
      R"({ toolSession(id: "0") { allElements { id ... on NumberField { value } graphContext { parent { id } } } } })";
  struct Variant {
    std::string name;
    std::function<void(m::ToolSession&)> change;
    std::string shows;  // in the response
  };
  // Index 19940 is 20 times 997, the last entry holding NaN below 20000. The other two pieces run
  // from a path on into the data, so they also prove that this error is the last one: the NaN
  // entries after 15000, from 15952 on, are not reported once the list is dropped, nor is 19940
  // after the null at 19000.
  const std::vector<Variant> variants = {
      {"every entry written", [](m::ToolSession&) {},
       R"("path":["toolSession","allElements",19940,"value"])"},
      {"a fatal error in a late entry",
       [](m::ToolSession& s) { s.AllElements[15000] = std::make_shared<Stranger>(); },
       R"("path":["toolSession","allElements",15000]}],"data":{"toolSession":{"allElements":[]}}})"},
      {"a null entry late in the list", [](m::ToolSession& s) { s.AllElements[19000] = nullptr; },
       R"("path":["toolSession","allElements",19000]}],"data":null})"},
  };
  auto run = [&](const std::function<void(m::ToolSession&)>& change) {
    Harness h;
    h.root->session = SmallSession();
    auto box = MakeElement<m::Container>("box", "box", "Box");
    h.root->session->AllElements.clear();
    for (int i = 0; i < 20000; ++i) {
      auto n = MakeElement<m::NumberField>(std::to_string(i), "n", "N", box);
      // Values JSON cannot hold, spread over the list.
      n->Value = i % 997 == 0 ? std::nan("") : i / 4.0;
      h.root->session->AllElements.push_back(n);
    }
    // Must come after the list is filled, since the variants overwrite entries by index.
    change(*h.root->session);
    ::testing::internal::CaptureStderr();
    std::string got = h.Run(q);
    ::testing::internal::GetCapturedStderr();
    return got;
  };
  for (const Variant& v : variants) {
    // Searched apart from gtest's printing: a response is megabytes.
    EXPECT_TRUE(run(v.change).find(v.shows) != std::string::npos) << v.name;
  }
}

// By default the harness refuses the directive wherever it is used here. On the query itself
// nothing is executed and the error has no path. On a field the error sits at that field and the
// usual null rule follows: name is non-null and costs all the data, while parent is nullable and
// just becomes null. In that case the other five elements are empty objects because the fragment
// on Button matches only index 2. On a root field the resolver is not called.
TEST(ExecutorTest, ClientDirective) {
  RunCases({
      {"on the query",
       R"(query @client { toolSession(id: "0") { id } })",
       "",
       R"({"errors":[{"message":"directive client is not implemented"}],"data":null})",
       {}},
      {"on a non-null field",
       R"({ toolSession(id: "0") { id name @client } })",
       "",
       R"({"errors":[{"message":"directive client is not implemented","path":["toolSession","name"]}],"data":null})",
       {"ToolSession(0)"}},
      {"on a nullable field",
       R"({ toolSession(id: "0") { allElements { ... on Button { id graphContext { parent @client { id } } } } } })",
       "",
       R"({"errors":[{"message":"directive client is not implemented","path":["toolSession","allElements",2,"graphContext","parent"]}],"data":{"toolSession":{"allElements":[{},{},{"id":"3","graphContext":{"parent":null}},{},{},{}]}}})",
       {"ToolSession(0)"}},
      {"on a mutation root field",
       R"(mutation { elementTrigger(toolSessionId: "0", clientId: "c", actionElementId: "3") @client { id } })",
       "",
       R"({"errors":[{"message":"directive client is not implemented","path":["elementTrigger"]}],"data":null})",
       {}},
      {"on a platform field",
       R"({ me @client { fullName } })",
       "",
       R"({"errors":[{"message":"directive client is not implemented","path":["me"]}],"data":null})",
       {}},
  });
  RunCases(
      {
          {"a Client function decides",
           R"(query @client { toolSession(id: "0") { id name @client } })",
           "",
           R"({"data":{"toolSession":{"id":"0","name":"demo"}}})",
           {"ToolSession(0)"}},
      },
      [](Harness& h) {
        // Calling next runs the wrapped step, so this function lets both uses through, the one on
        // the query and the one on name.
        h.directives.Client = [](const gqlserver::Context& c, const std::any&,
                                 const gqlserver::ResolveStep& next) { return next(c); };
      });
  RunCases(
      {
          {"a value of the wrong type from Client",
           R"({ toolSession(id: "0") { id name @client } })",
           "",
           R"({"errors":[{"message":"internal system error","path":["toolSession","name"]}],"data":null})",
           {"ToolSession(0)"}},
      },
      [](Harness& h) {
        // Gives an int for a text field without calling next. The function itself reports success,
        // so the mismatch shows up as a fatal error at the field and not as an error of the
        // directive.
        h.directives.Client = [](const gqlserver::Context&, const std::any&,
                                 const gqlserver::ResolveStep&) -> Result<gqlserver::AnyValue> {
          return std::any(7);
        };
      });
}

std::shared_ptr<m::User> AUser() {
  auto u = std::make_shared<m::User>();
  u->FullName = "Ada";
  auto org = std::make_shared<m::Organization>();
  org->ID = "o1";
  org->Slug = "ada";
  auto ms = std::make_shared<m::OrganizationMembership>();
  ms->Organization = org;
  ms->Role = m::Role::kAdmin;
  u->Memberships = {ms};
  return u;
}

TEST(ExecutorTest, PlatformTypesThroughWorkingDirectives) {
  auto pass = [](Harness& h) {
    // Refuses fields that ask for the admin role and runs the rest, so me, tools and organization
    // succeed while organizationRename fails with this message at its path and is not called.
    h.directives.HasRole = [](const gqlserver::Context& c, const std::any&,
                              const gqlserver::ResolveStep& next,
                              const m::AuthRole& role) -> Result<gqlserver::AnyValue> {
      if (role == m::AuthRole::kAdmin) return base::Fail("not an admin");
      return next(c);
    };
    h.directives.TrackOperation = [](const gqlserver::Context& c, const std::any&,
                                     const gqlserver::ResolveStep& next,
                                     const std::string& name) -> Result<gqlserver::AnyValue> {
      if (name != "App Delete") return next(c);
      auto r = next(c);
      return r;
    };
    // Gives a text in place of the union's value and does not call next. The executor checks the
    // type a directive gives and names both types in the error; the expected text spells
    // std::string the way libstdc++ does, so it depends on that library. The field is nullable, so
    // only it becomes null.
    h.directives.CanAccessInvitation =
        [](const gqlserver::Context&, const std::any&,
           const gqlserver::ResolveStep&) -> Result<gqlserver::AnyValue> {
      return std::any(std::string("wrong"));
    };
    auto tool = std::make_shared<m::Tool>();
    tool->ID = "t";
    tool->Name = "T";
    tool->User = AUser();
    // The parts are seconds since the Unix epoch, nanoseconds and the zone offset in seconds.
    // 1714559400 lies 37800 seconds into its UTC day, which is 10:30:00, and offset 0 is written
    // as Z.
    tool->CreatedAt = m::Time{1714559400, 0, 0};
    h.root->hooks["Me"] = Gives(AUser());
    h.root->hooks["Tool"] = Gives(tool);
    // A copy, so that clearing the time leaves the first tool alone. A default-made time counts as
    // null, and as createdAt is non-null the error at index 1 costs the whole list and the data.
    auto zero = std::make_shared<m::Tool>(*tool);
    zero->CreatedAt = {};
    h.root->hooks["Tools"] = Gives(std::vector<std::shared_ptr<m::Tool>>{tool, zero});
    auto nf = std::make_shared<m::OrganizationNotFound>();
    nf->ID = "x";
    nf->Slug = "y";
    // Converted to the union's reference type before it goes into the std::any. In the response
    // the fragments on the union itself and on OrganizationNotFound apply, and the one on
    // Organization adds nothing.
    h.root->hooks["Organization"] = Gives(std::shared_ptr<m::OrganizationQueryResult>(nf));
    auto failure = std::make_shared<m::ToolDeleteFailure>();
    failure->Result = "no";
    h.root->hooks["ToolDelete"] = Gives(std::shared_ptr<m::ToolDeleteResult>(failure));
    // An empty optional is an absent list and gives null, in contrast to the empty vector of Jobs
    // below, which gives [].
    h.root->hooks["PublicTools"] =
        Gives(std::optional<std::vector<std::shared_ptr<m::PublicTool>>>());
    auto job = std::make_shared<m::Job>();
    job->ID = "j";
    job->Status = "";
    job->User = AUser();
    // The tool's instant plus half a second, at an offset of minus one hour, reads
    // 09:30:00.5-01:00: the clock shows local time and trailing zeros of the fraction are dropped.
    job->CreatedAt = m::Time{1714559400, 500000000, -3600};
    h.root->hooks["JobStart"] = Gives(job);
    h.root->hooks["Jobs"] = Gives(std::vector<std::shared_ptr<m::Job>>{});
  };
  RunCases(
      {
          {"me",
           "{ me { __typename fullName memberships { role organization { id slug apps { id } } } } "
           "}",
           "",
           R"({"data":{"me":{"__typename":"User","fullName":"Ada","memberships":[{"role":"ADMIN","organization":{"id":"o1","slug":"ada","apps":[]}}]}}})",
           {"Me()"}},
          {"tool",
           R"({ tool(id: "t") { id description user { fullName } createdAt } })",
           "",
           R"({"data":{"tool":{"id":"t","description":null,"user":{"fullName":"Ada"},"createdAt":"2024-05-01T10:30:00Z"}}})",
           {"Tool(t)"}},
          {"a zero time nulls its tool and the list",
           R"({ tools { id createdAt } })",
           "",
           R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["tools",1,"createdAt"]}],"data":null})",
           {"Tools()"}},
          {"union member by its fragments",
           R"({ organization { __typename ... on OrganizationQueryResult { __typename } ... on OrganizationNotFound { id slug } ... on Organization { name } } })",
           "",
           R"({"data":{"organization":{"__typename":"OrganizationNotFound","id":"x","slug":"y"}}})",
           {"Organization(<nil>)"}},
          {"a directive error",
           R"(mutation { organizationRename(organizationId: "o", name: "n") { __typename } })",
           "",
           R"({"errors":[{"message":"not an admin","path":["organizationRename"]}],"data":null})",
           {}},
          {"a directive result of another type",
           R"({ organizationInvitation(invitationId: "i") { __typename } })",
           "",
           R"({"errors":[{"message":"unexpected type std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > from directive, should be model.OrganizationInvitationQueryResult","path":["organizationInvitation"]}],"data":{"organizationInvitation":null}})",
           {}},
          {"trackOperation passes",
           R"(mutation { toolDelete(id: "1") { ... on ToolDeleteResult { __typename } ... on ToolDeleteFailure { result } ... on ToolDeleteSuccess { s: result } } })",
           "",
           R"({"data":{"toolDelete":{"__typename":"ToolDeleteFailure","result":"no"}}})",
           {"ToolDelete(1)"}},
          {"absent public tools",
           "{ publicTools { name } }",
           "",
           R"({"data":{"publicTools":null}})",
           {"PublicTools()"}},
          {"job",
           R"(mutation { jobStart(toolHash: "h", hashType: public) { id status proxyUrl createdAt } })",
           "",
           R"({"data":{"jobStart":{"id":"j","status":"","proxyUrl":null,"createdAt":"2024-05-01T09:30:00.5-01:00"}}})",
           {"JobStart(h,public)"}},
          {"an empty list", "{ jobs { id } }", "", R"({"data":{"jobs":[]}})", {"Jobs()"}},
      },
      pass);
}

TEST(ExecutorTest, SessionEventSubscription) {
  Harness h;
  h.root->session = SmallSession();
  // Has room for the four events, which are all sent before the first response is read.
  auto events = std::make_shared<base::Channel<std::shared_ptr<m::ToolSessionEvent>>>(10);
  h.root->hooks["ToolSessionEvent"] = Gives(events);
  ASSERT_EQ(h.Start(R"(subscription { ev: toolSessionEvent(toolSessionId: "0", clientId: "c") {
    __typename ... on ToolSessionElementUpdated { element { id } } ... on ToolSessionActionTriggered { element { value } } } })"),
            "");
  auto updated = std::make_shared<m::ToolSessionElementUpdated>();
  updated->Element = h.root->session->AllElements[3];
  events->Send(updated);
  // An event without its element. Its error path is element alone, without the alias ev, and the
  // event's data becomes null under ev. One bad event does not end the subscription: the responses
  // after it still come, one for each event sent.
  events->Send(std::make_shared<m::ToolSessionElementUpdated>());
  events->Send(std::make_shared<m::ToolSessionActionTriggered>());
  // An empty event has no field to point to, so its error has no path.
  events->Send(nullptr);
  events->Close();
  EXPECT_EQ(h.Next(),
            R"({"data":{"ev":{"__typename":"ToolSessionElementUpdated","element":{"id":"4"}}}})");
  EXPECT_EQ(h.Next(),
            R"({"errors":[{"message":"must not be null","path":["element"]}],"data":{"ev":null}})");
  EXPECT_EQ(
      h.Next(),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["element"]}],"data":{"ev":null}})");
  EXPECT_EQ(
      h.Next(),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow"}],"data":{"ev":null}})");
  EXPECT_EQ(h.Next(), "none");
  // The resolver runs once for the subscription, not once per event.
  EXPECT_EQ(h.root->Calls(), std::vector<std::string>{"ToolSessionEvent(0,c)"});
}

// The stream ends with the subscription's context, also when the resolver
// gave no stream at all.
TEST(ExecutorTest, SubscriptionEndsWithItsContext) {
  for (bool stream : {true, false}) {
    Harness h;
    h.root->session = SmallSession();
    if (!stream)
      h.root->hooks["ToolSessionEvent"] =
          Gives(gqlserver::Stream<std::shared_ptr<m::ToolSessionEvent>>());
    ASSERT_EQ(
        h.Start(
            R"(subscription { toolSessionEvent(toolSessionId: "0", clientId: "c") { __typename } })"),
        "");
    // Stops the subscription from another thread, because Next blocks this one while no event
    // arrives. Declared after the harness, the thread is joined before the harness is destroyed.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      h.Stop();
    });
    EXPECT_EQ(h.Next(), "none");
  }
}

TEST(ExecutorTest, PlatformSubscriptionsAndUploads) {
  Harness h;
  // Both messages are sent and the channel is closed before the subscription starts, so the buffer
  // must hold them; closing does not discard what is already queued.
  auto logs = std::make_shared<base::Channel<std::shared_ptr<m::LogMessage>>>(4);
  auto builds = std::make_shared<base::Channel<std::shared_ptr<m::BuildEvent>>>(4);
  h.root->hooks["Logs"] = Gives(logs);
  h.root->hooks["BuildEvents"] = Gives(builds);
  auto message = std::make_shared<m::LogMessage>();
  message->Time = m::Time{1714559400, 0, 0};
  message->Message = "up";
  logs->Send(message);
  logs->Send(std::make_shared<m::LogMessage>());
  logs->Close();
  ASSERT_EQ(h.Start(R"(subscription { l: logs(appId: "a") { time message } })"), "");
  EXPECT_EQ(h.Next(), R"({"data":{"l":{"time":"2024-05-01T10:30:00Z","message":"up"}}})");
  EXPECT_EQ(
      h.Next(),
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","path":["time"]}],"data":{"l":null}})");
  EXPECT_EQ(h.Next(), "none");

  auto info = std::make_shared<m::BuildEventInfo>();
  info->Result = "step";
  builds->Send(info);
  builds->Close();
  ASSERT_EQ(
      h.Start(
          R"(subscription { buildEvents(buildId: "b", appPath: null) { ... on BuildEvent { __typename } ... on BuildEventInfo { result } } })"),
      "");
  EXPECT_EQ(h.Next(),
            R"({"data":{"buildEvents":{"__typename":"BuildEventInfo","result":"step"}}})");
  EXPECT_EQ(h.Next(), "none");

  // A file part of a multipart request reaches the resolver as it is.
  h.directives.TrackOperation = [](const gqlserver::Context& c, const std::any&,
                                   const gqlserver::ResolveStep& next,
                                   const std::string&) { return next(c); };
  auto config = std::make_shared<m::BuildConfiguration>();
  config->BuildID = "b1";
  h.root->hooks["BuildPush"] = Gives(config);
  auto upload = std::make_shared<m::Upload>();
  upload->file_name = "app.tar";
  // An upload cannot be spelled in JSON text, so the variables are built as values and handed to
  // Start with the query. Start and Next serve for a mutation as well: its one response is read
  // with Next.
  gqlserver::RawParams params;
  params.query = R"(mutation($f: Upload!) { buildPush(file: $f, id: "7") { __typename buildId } })";
  params.variables = m::Value::Object({{"f", m::Value::FromUpload(upload)}});
  ASSERT_EQ(h.Start(std::move(params)), "");
  EXPECT_EQ(h.Next(),
            R"({"data":{"buildPush":{"__typename":"buildConfiguration","buildId":"b1"}}})");
  EXPECT_EQ(h.root->Calls().back(), "BuildPush(app.tar,7)");
}

TEST(ExecutorTest, SubscriptionStartErrors) {
  // These fail before any event exists, so the responses have no data key. An operation must
  // select exactly one stream: a skipped field, which leaves none, and two aliased fields are
  // refused with the same message and without a resolver call. That error belongs to the operation
  // and has no path, while the errors of the resolver and the directive name the field.
  RunCases(
      {
          {"no session",
           R"(subscription { toolSessionEvent(toolSessionId: "0", clientId: "c") { __typename } })",
           "",
           R"({"errors":[{"message":"session not created yet","path":["toolSessionEvent"]}]})",
           {"ToolSessionEvent(0,c)"}},
          {"skipped",
           R"(subscription { toolSessionEvent(toolSessionId: "s", clientId: "c") @skip(if: true) { __typename } })",
           "",
           R"({"errors":[{"message":"must subscribe to exactly one stream"}]})",
           {}},
          {"twice",
           R"(subscription { a: toolSessionEvent(toolSessionId: "s", clientId: "c") { __typename } b: toolSessionEvent(toolSessionId: "s", clientId: "d") { __typename } })",
           "",
           R"({"errors":[{"message":"must subscribe to exactly one stream"}]})",
           {}},
          {"client",
           R"(subscription { toolSessionEvent(toolSessionId: "s", clientId: "c") @client { __typename } })",
           "",
           R"({"errors":[{"message":"directive client is not implemented","path":["toolSessionEvent"]}]})",
           {}},
      },
      [](Harness& h) { h.root->session = nullptr; });
}

// Query root fields run at the same time; neither the data nor the errors
// depend on which ends first.
TEST(ExecutorTest, ConcurrentQueryRootFields) {
  Harness h;
  h.root->session = SmallSession();
  // The first field waits until the second has finished: it can only end
  // when the two run at the same time.
  std::mutex mu;
  std::condition_variable cv;
  bool job_done = false;
  std::atomic<bool> overlapped{false};
  // Waits under the mutex, which the wait releases so that the other hook can take it. The 20
  // seconds are only a limit: if the fields ran one after the other the wait would run out,
  // overlapped would stay false and the test would fail instead of hanging.
  h.root->hooks["Tool"] = [&](const gqlserver::Context&) -> Result<gqlserver::AnyValue> {
    std::unique_lock lock(mu);
    overlapped = cv.wait_for(lock, std::chrono::seconds(20), [&] { return job_done; });
    return base::Fail("slow");
  };
  h.root->hooks["Job"] = [&](const gqlserver::Context&) -> Result<gqlserver::AnyValue> {
    std::lock_guard lock(mu);
    // Set under the mutex, so the change cannot slip in between the waiter's check and its sleep.
    // If this field ends first, the waiter finds the flag set and does not sleep.
    job_done = true;
    cv.notify_all();
    return base::Fail("fast");
  };
  // Here b fails before a, which waits for it, yet the error of a is listed first: errors follow
  // the order of the fields.
  EXPECT_EQ(
      h.Run(R"({ __typename a: tool(id: "1") { id } b: job(id: "2") { id } })"),
      R"({"errors":[{"message":"slow","path":["a"]},{"message":"fast","path":["b"]}],"data":null})");
  EXPECT_TRUE(overlapped.load());
  h.root->hooks.clear();
  EXPECT_EQ(
      h.Run(
          R"({ b: toolSession(id: "0") { id } a: toolSession(id: "0") { t: __typename, title } __typename })"),
      R"({"data":{"b":{"id":"0"},"a":{"t":"ToolSession","title":"Demo"},"__typename":"Query"}})");
  EXPECT_EQ(h.Next(), "none");
}

// Checks Child, with which a resolver can ask for the context of a field below its own. Fields of
// an object type are found; an unknown name, an interface and a union give errors, each with its
// own text.
TEST(ExecutorTest, ChildLookups) {
  Harness h;
  h.root->session = SmallSession();
  std::vector<std::string> seen;
  // Gives either the error text or the parent type and result type joined by a slash, so one list
  // can hold both outcomes. The field lives only for this call, so the texts are copied out before
  // returning.
  auto lookup = [&](const gqlserver::FieldContext* fc, std::string_view name) {
    gqlserver::Field f{};
    f.kind = gqlserver::SelectionKind::kField;
    f.name = name;
    f.alias = name;
    gqlserver::CollectedField child{&f, {}, false, {}};
    auto r = fc->Child(gqlserver::Context(), child);
    if (!r) return r.error().text();
    return std::string((*r)->object) + "/" + std::string((*r)->result_type);
  };
  h.root->hooks["ToolSession"] = [&](const gqlserver::Context& ctx) -> Result<gqlserver::AnyValue> {
    const gqlserver::FieldContext* fc = ctx.field();
    for (const char* name : {"allElements", "isActive", "bogus"}) seen.push_back(lookup(fc, name));
    // Moves one level down to allElements, whose type is the interface Element; the lookup from
    // there must fail because it needs an object type.
    gqlserver::Field f{};
    f.name = "allElements";
    auto all = fc->Child(ctx, gqlserver::CollectedField{&f, {}, false, {}}).value();
    seen.push_back(lookup(all.get(), "id"));
    return std::any(h.root->session);
  };
  h.root->hooks["Tool"] = [&](const gqlserver::Context& ctx) -> Result<gqlserver::AnyValue> {
    const gqlserver::FieldContext* fc = ctx.field();
    gqlserver::Field f{};
    f.name = "user";
    auto user = fc->Child(ctx, gqlserver::CollectedField{&f, {}, false, {}}).value();
    seen.push_back(lookup(user.get(), "memberships"));
    seen.push_back(lookup(user.get(), "x\"y"));
    return base::Fail("done");
  };
  h.root->hooks["ToolDelete"] = [&](const gqlserver::Context& ctx) -> Result<gqlserver::AnyValue> {
    // This field's type is the union ToolDeleteResult, which has no fields of its own.
    seen.push_back(lookup(ctx.field(), "result"));
    return base::Fail("done");
  };
  // toolDelete is guarded by trackOperation, so its hook would not run without this.
  h.directives.TrackOperation = [](const gqlserver::Context& c, const std::any&,
                                   const gqlserver::ResolveStep& next,
                                   const std::string&) { return next(c); };
  // Three separate runs keep the order of seen fixed. Root fields of one query run at the same
  // time, which would mix the entries and write to the vector from several threads without a lock.
  h.Run(R"({ toolSession(id: "0") { id } })");
  h.Run(R"({ tool(id: "1") { id } })");
  h.Run(R"(mutation { toolDelete(id: "1") { __typename } })");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "ToolSession/Element",
                      "ToolSession/Boolean",
                      R"(no field named "bogus" was found under type ToolSession)",
                      "FieldContext.Child cannot be called on type INTERFACE",
                      "User/OrganizationMembership",
                      R"(no field named "x\"y" was found under type User)",
                      "field of type ToolDeleteResult does not have child fields",
                  }));
}

TEST(ExecutorTest, ServesTheEmbeddedSchemaByDefault) {
  Harness h;
  // With no schema in the configuration, NewExecutableSchema falls back to ParsedSchema. The
  // comparison is by identity, so the parsed schema must be shared and not parsed anew.
  EXPECT_EQ(h.Schema()->Schema(), ParsedSchema());
}

TEST(ExecutorTest, Introspection) {
  Harness h;
  EXPECT_EQ(h.Run("{ __typename }"), R"({"data":{"__typename":"Query"}})");
  // The mutation's fields in the schema's order.
  std::string fields;
  // The expected list is built from the parsed schema, so adding a mutation does not break the
  // test while a different order in the output does.
  for (const gqlserver::FieldDefinition* f : ParsedSchema()->mutation()->fields) {
    fields +=
        std::string(fields.empty() ? "" : ",") + R"({"name":")" + std::string(f->name) + "\"}";
  }
  EXPECT_EQ(h.Run("{ __schema { mutationType { fields { name } } subscriptionType { name } } }"),
            R"({"data":{"__schema":{"mutationType":{"fields":[)" + fields +
                R"(]},"subscriptionType":{"name":"Subscription"}}}})");
  EXPECT_EQ(
      h.Run(
          R"({ t: __type(name: "ToolHashType") { enumValues { name } } n: __type(name: "Nope") { name } })"),
      R"({"data":{"t":{"enumValues":[{"name":"public"},{"name":"shared"}]},"n":null}})");
  // Takes effect at the next operation: the same harness, which answered __schema before, now
  // refuses it. The field is nullable, so the data stays with null under its key.
  h.options.introspection = false;
  EXPECT_EQ(
      h.Run("{ __schema { queryType { name } } }"),
      R"({"errors":[{"message":"introspection disabled","path":["__schema"]}],"data":{"__schema":null}})");
}

// With directives that let every call through, each root field hands its
// arguments to its resolver in order and writes its result by its type.
TEST(ExecutorTest, EveryRootFieldReachesItsResolver) {
  auto setup = [](Harness& h) {
    // Fits only a directive without arguments. HasRole and TrackOperation are handed a role or a
    // name in addition, so they need functions of their own that ignore it.
    auto through = [](const gqlserver::Context& c, const std::any&,
                      const gqlserver::ResolveStep& next) { return next(c); };
    h.directives.CanAccessInvitation = through;
    h.directives.HasRole = [](const gqlserver::Context& c, const std::any&,
                              const gqlserver::ResolveStep& next,
                              const m::AuthRole&) { return next(c); };
    h.directives.TrackOperation = [](const gqlserver::Context& c, const std::any&,
                                     const gqlserver::ResolveStep& next,
                                     const std::string&) { return next(c); };
    auto org = std::make_shared<m::Organization>();
    org->ID = "o";
    auto inv = std::make_shared<m::OrganizationInvitation>();
    inv->ID = "i";
    // Zero seconds is a real time, the Unix epoch, and is written; the default-made time used for
    // a tool in an earlier test counts as null.
    inv->InvitedAt = m::Time{0, 0, 0};
    inv->Role = m::Role::kUser;
    auto tool = std::make_shared<m::Tool>();
    tool->ID = "t";
    auto job = std::make_shared<m::Job>();
    job->ID = "j";
    auto deploy = std::make_shared<m::AppDeploy>();
    deploy->BuildID = "b";
    auto stop = std::make_shared<m::StopJobPayload>();
    stop->Message = "stopped";
    auto success = std::make_shared<m::ToolDeleteSuccess>();
    success->Result = "gone";
    auto element = std::shared_ptr<m::Element>(MakeElement<m::TextField>("e", "n", "l"));
    auto deploys = std::make_shared<base::Channel<std::shared_ptr<m::BuildEvent>>>(1);
    // Closed before use, so the subscription starts and then ends without an event, and the
    // expected response is none.
    deploys->Close();
    // The types inside the std::any values matter: a record is converted wherever the field's
    // result is a union. The empty accept result is deliberate, as that field is nullable and must
    // give null without an error.
    for (auto [op, value] : std::vector<std::pair<std::string, std::any>>{
             {"OrganizationInvitation", std::shared_ptr<m::OrganizationInvitationQueryResult>(inv)},
             {"Job", job},
             {"JobsByTool", std::vector<std::shared_ptr<m::Job>>{job, job}},
             {"OrganizationCreate", org},
             {"OrganizationRename", std::shared_ptr<m::OrganizationRenameResult>(org)},
             {"OrganizationInvitationCreate",
              std::shared_ptr<m::OrganizationInvitationCreateResult>(inv)},
             {"OrganizationInvitationAccept",
              std::shared_ptr<m::OrganizationInvitationAcceptResult>()},
             {"ToolCreate", tool},
             {"ToolPublish", tool},
             {"ToolUnpublish", tool},
             {"ToolDelete", std::shared_ptr<m::ToolDeleteResult>(success)},
             {"OrganizationAppDeploy", deploy},
             {"JobStop", stop},
             {"ToolSessionCreate", h.root->session},
             {"ElementSelectionUpdate", element},
             {"ListElementAdd", element},
             {"ListElementRemove", element},
             {"DeployEvents", deploys},
         }) {
      // The hook keeps its own copy of the value, since the vector is a temporary that is gone
      // when the hooks run.
      h.root->hooks[op] = [value](const gqlserver::Context&) -> Result<gqlserver::AnyValue> {
        return value;
      };
    }
  };
  // The calls show arguments in the resolver's order, not the request's: toolCreate is given
  // manifest before userId and is recorded as ToolCreate(5,m), and elementSelectionUpdate is given
  // the option 2 before the element 1 and is recorded with 1 first.
  RunCases(
      {
          {"organizationInvitation",
           R"({ organizationInvitation(invitationId: "i") { ... on OrganizationInvitation { id role invitedAt } } })",
           "",
           R"({"data":{"organizationInvitation":{"id":"i","role":"USER","invitedAt":"1970-01-01T00:00:00Z"}}})",
           {"OrganizationInvitation(i)"}},
          {"job",
           R"({ job(id: 1) { id } jobsByTool(id: "t") { id } })",
           "",
           R"({"data":{"job":{"id":"j"},"jobsByTool":[{"id":"j"},{"id":"j"}]}})",
           {"Job(1)", "JobsByTool(t)"}},
          {"organization mutations",
           R"(mutation {
          a: organizationCreate(input: {name: "n"}) { id }
          b: organizationRename(organizationId: "o", name: "m") { ... on Organization { id } }
          c: organizationInvitationCreate(organizationId: "o", input: {role: ADMIN, email: "e"}) { __typename }
          d: organizationInvitationAccept(invitationId: "i") { __typename } })",
           "",
           R"({"data":{"a":{"id":"o"},"b":{"id":"o"},"c":{"__typename":"OrganizationInvitation"},"d":null}})",
           {"OrganizationCreate(n)", "OrganizationRename(o,m)",
            "OrganizationInvitationCreate(o,ADMIN,e)", "OrganizationInvitationAccept(i)"}},
          {"tool mutations",
           R"(mutation {
          a: toolCreate(input: {manifest: "m", userId: 5}) { id }
          b: toolPublish(id: "1") { id }
          c: toolUnpublish(id: "2") { id }
          d: toolDelete(id: "3") { ... on ToolDeleteSuccess { result } }
          e: jobStop(id: "4") { message } })",
           "",
           R"({"data":{"a":{"id":"t"},"b":{"id":"t"},"c":{"id":"t"},"d":{"result":"gone"},"e":{"message":"stopped"}}})",
           {"ToolCreate(5,m)", "ToolPublish(1)", "ToolUnpublish(2)", "ToolDelete(3)",
            "JobStop(4)"}},
          {"session mutations",
           R"(mutation {
          a: toolSessionCreate { id }
          b: elementSelectionUpdate(clientId: "c", elementSelection: {selectedOptionID: "2", selectElementID: "1"}) { id }
          c: listElementAdd(clientId: "c", listElement: {listElementID: "l"}) { id }
          d: listElementRemove(clientId: "c", listItemID: "x") { id } })",
           "",
           R"({"data":{"a":{"id":"0"},"b":{"id":"e"},"c":{"id":"e"},"d":{"id":"e"}}})",
           {"ToolSessionCreate()", "ElementSelectionUpdate(c,1,2)", "ListElementAdd(c,l)",
            "ListElementRemove(c,x)"}},
          {"deploy events end with their stream",
           R"(subscription { deployEvents(toolID: "t") { __typename } })",
           "",
           "none",
           {"DeployEvents(t)"}},
      },
      setup);
}

}  // namespace
}  // namespace quorvel::graphql
