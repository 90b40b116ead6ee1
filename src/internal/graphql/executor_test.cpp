#include "internal/graphql/executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/graphql/executor_test_util.h"

namespace quorvel::graphql {
namespace {

using testing::Harness;
using testing::MakeElement;
using ::testing::HasSubstr;
namespace m = model;

std::string WebPageOperations() {
  const char* dir = std::getenv("QV_SOURCE_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/tests/fixtures/graphql/webpage-operations.graphql");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The web page's query, as the only operation of its document.
std::string GetToolSession() {
  std::string ops = WebPageOperations();
  size_t q = ops.find("query GET_TOOL_SESSION");
  size_t end = ops.find("\n}\n", q);
  return ops.substr(0, ops.find("query ")) + ops.substr(q, end + 3 - q);
}

// A session of five elements under one container.
std::shared_ptr<m::ToolSession> SmallSession() {
  auto s = std::make_shared<m::ToolSession>();
  s->ID = "0";
  s->Name = "demo";
  s->IsActive = true;
  s->ClientID = "c1";
  s->Title = "Demo";
  auto box = MakeElement<m::Container>("1", "box", "Box");
  auto slider = MakeElement<m::SliderElement>("2", "s", "Slider", box);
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


struct Case {
  std::string name;
  std::string query;
  std::string variables;
  std::string response;
  std::vector<std::string> calls;  // the resolver operations called
};

void RunCases(const std::vector<Case>& cases, const std::function<void(Harness&)>& setup = {}) {
  for (const Case& c : cases) {
    Harness h;
    h.root->session = SmallSession();
    if (setup) setup(h);
    ::testing::internal::CaptureStderr();
    std::string got = h.Run(c.query, c.variables.empty() ? "{}" : c.variables);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.response) << c.name;
    EXPECT_EQ(h.root->Calls(), c.calls) << c.name;
  }
}

TEST(ExecutorTest, SessionRootFields) {
  RunCases({
      {"element update", R"(mutation($e: ElementInput!) { elementUpdate(toolSessionId: "0", clientId: "c", element: $e) { id ... on TextField { value } } })",
       R"({"e":{"elementID":"4","textValue":"new"}})",
       R"({"data":{"elementUpdate":{"id":"4","value":"new"}}})", {"ElementUpdate(0,c,4)"}},
      {"element trigger", R"(mutation { elementTrigger(toolSessionId: "0", clientId: "c", actionElementId: "3") { __typename id } })",
       "", R"({"data":{"elementTrigger":{"__typename":"Button","id":"3"}}})", {"ElementTrigger(0,c,3)"}},
      {"resolver error with alias", R"({ a: toolSession(id: "x") { id } })", "",
       R"({"errors":[{"message":"strconv.ParseUint: parsing \"x\": invalid syntax","path":["a"]}],"data":null})",
       {"ToolSession(x)"}},
      {"integer ID literal", R"({ toolSession(id: 42) { id } })", "",
       R"({"data":{"toolSession":{"id":"0"}}})", {"ToolSession(42)"}},
      {"JSON number ID variable", R"(query($id: ID!) { toolSession(id: $id) { id } })", R"({"id":1e3})",
       R"({"errors":[{"message":"strconv.ParseUint: parsing \"1e3\": invalid syntax","path":["toolSession"]}],"data":null})",
       {"ToolSession(1e3)"}},
      {"stub toolSessionCreate", R"(mutation { toolSessionCreate { id } })", "",
       R"({"errors":[{"message":"internal system error","path":["toolSessionCreate"]}],"data":null})",
       {"ToolSessionCreate()"}},
      {"stub elementSelectionUpdate", R"(mutation { elementSelectionUpdate(clientId: "c", elementSelection: {selectElementID: "1", selectedOptionID: "2"}) { id } })", "",
       R"({"errors":[{"message":"internal system error","path":["elementSelectionUpdate"]}],"data":null})",
       {"ElementSelectionUpdate(c,1,2)"}},
      {"stub listElementAdd without input", R"(mutation { listElementAdd(clientId: "c") { id } })", "",
       R"({"errors":[{"message":"internal system error","path":["listElementAdd"]}],"data":null})",
       {"ListElementAdd(c,<nil>)"}},
      {"listElementAdd with null input", R"(mutation { listElementAdd(clientId: "c", listElement: null) { id } })", "",
       R"({"errors":[{"message":"internal system error","path":["listElementAdd"]}],"data":null})",
       {"ListElementAdd(c,<nil>)"}},
      {"stub listElementRemove", R"(mutation { listElementRemove(clientId: "c", listItemID: "9") { id } })", "",
       R"({"errors":[{"message":"internal system error","path":["listElementRemove"]}],"data":null})",
       {"ListElementRemove(c,9)"}},
      {"upload argument given a text", R"(mutation { p: buildPush(file: "x", id: 7) { buildId } })", "",
       R"({"errors":[{"message":"string is not an Upload","path":["p","file"]}],"data":null})", {}},
      {"null optional key is absent", R"(mutation($e: ElementInput!) { elementUpdate(toolSessionId: "0", clientId: "c", element: $e) { id } })",
       R"({"e":{"elementID":"5","numberValue":null}})",
       R"({"errors":[{"message":"element type does not match the value","path":["elementUpdate"]}],"data":null})",
       {"ElementUpdate(0,c,5)"}},
      {"text holding Inf for a float", R"(mutation($e: ElementInput!) { elementUpdate(toolSessionId: "0", clientId: "c", element: $e) { ... on NumberField { value } } })",
       R"({"e":{"elementID":"5","numberValue":"Inf"}})",
       R"({"errors":[{"message":"cannot marshal infinite no NaN float values","path":["elementUpdate","value"]}],"data":{"elementUpdate":{"value":null}}})",
       {"ElementUpdate(0,c,5)"}},
  });
}

TEST(ExecutorTest, StubWritesItsValueAndStackToStandardError) {
  Harness h;
  ::testing::internal::CaptureStderr();
  h.Run(R"(mutation { toolSessionCreate { id } })");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::StartsWith("not implemented: ToolSessionCreate - toolSessionCreate\n\n"));
  EXPECT_GT(err.size(), std::string("not implemented: ToolSessionCreate - toolSessionCreate\n\n").size());
}

}  // namespace
}  // namespace quorvel::graphql
