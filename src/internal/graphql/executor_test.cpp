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

}  // namespace
}  // namespace quorvel::graphql
