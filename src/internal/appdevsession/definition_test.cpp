/*
 * Feeds JSON text to ParseAppDefinition and checks the tree, load errors, failure texts and
 * warning lines that come back. The conversion tests build elements by hand or from a short
 * document and turn them into session elements. The path and string tests run on parsed trees,
 * since both need nested elements. The bound tests generate documents that sit exactly at a limit
 * or just past it, so a changed limit moves the documents with it, but the expected error texts
 * spell the limits out as numbers. Log checks need their capture in place before the call that
 * warns.
 */
#include "internal/appdevsession/definition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appdevsession/testing.h"

namespace quorvel::appdevsession {
namespace {

using testing::Chain;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::MustParseApp;

TEST(ParseAppDefinitionTest, ReadsTheAppWithKeysInAnyCase) {
  auto result = ParseAppDefinition(R"(
    {"APP": {"Title": "My app", "name": "app", "extra": [1, 2],
      "Elements": [
        {"name": "n", "LABEL": "Amount", "type": "number", "default": 2.5},
        {"name": "s", "type": "slider", "default": 3, "slider_min_value": -1,
         "Slider_Max_Value": 10},
        {"name": "c", "type": "container", "elements": [
          {"name": "d", "type": "container", "elements": [{"name": "g", "type": "action"}]}]},
        null
      ]},
     "error": null}
  )");
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_FALSE(result->Error);
  ASSERT_TRUE(result->App);
  const AppDefinition& app = *result->App;
  EXPECT_EQ(app.Title, "My app");
  EXPECT_EQ(app.Name, "app");
  // The null entry counts as an element, so three objects and one null give 4. Dropping nulls
  // would shift the index of the elements after them.
  ASSERT_EQ(app.Elements.size(), 4u);
  EXPECT_EQ(app.Elements[0].Label, "Amount");
  EXPECT_EQ(app.Elements[0].Default, 2.5);
  EXPECT_EQ(app.Elements[1].SliderMinValue, -1);
  EXPECT_EQ(app.Elements[1].SliderMaxValue, 10);
  EXPECT_EQ(app.Elements[3].Name, "");  // a null element is an empty one
  // These references point into the result, so it must stay alive while they are used.
  const AppDefinitionElement& g = app.Elements[2].Elements[0].Elements[0];
  // The path starts at the root element; the app's own name is not part of it.
  EXPECT_THAT(g.GetPath(), ElementsAre("c", "d", "g"));
  EXPECT_EQ(app.Elements[0].Parent, nullptr);

  // Copies keep their own tree linked.
  AppDefinition copy = app;
  // The original is still alive here, so a parent pointer left on it would give the same names.
  // Comparing the address with the copy's own element is what tells the two apart.
  const AppDefinitionElement& g2 = copy.Elements[2].Elements[0].Elements[0];
  EXPECT_EQ(g2.Parent, &copy.Elements[2].Elements[0]);
  EXPECT_THAT(g2.GetPath(), ElementsAre("c", "d", "g"));
}

// All four load errors are given at once, together with an app, to show that each is decoded on
// its own and that none hides another.
TEST(ParseAppDefinitionTest, ReadsEachLoadError) {
  auto result = ParseAppDefinition(R"({
    "app": {"name": "both"},
    "error": {
      "AppNotFound": {"app": "Missing", "found_apps": ["A", "B"]},
      "appsyntax": {"msg": "invalid syntax", "context": "x = = 1", "pos": {"line": 3, "offset": 0}},
      "modulenotfound": {"module": "numpy"},
      "unknown": {"typename": "ValueError", "traceback": "Traceback ..."}}})");
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_TRUE(result->App);  // both are given; the caller uses the app
  EXPECT_EQ(result->App->Name, "both");
  ASSERT_TRUE(result->Error);
  const ParseAppDefinitionError& e = *result->Error;
  ASSERT_TRUE(e.AppNotFound && e.Syntax && e.ModuleNotFound && e.Unknown);
  EXPECT_EQ(e.AppNotFound->App, "Missing");
  EXPECT_THAT(e.AppNotFound->FoundApps, ElementsAre("A", "B"));
  EXPECT_EQ(e.Syntax->Msg, "invalid syntax");
  EXPECT_EQ(e.Syntax->Context, "x = = 1");
  EXPECT_EQ(e.Syntax->Pos.Line, 3u);
  // An offset of 0 equals the field's initial value, so this check cannot tell a given 0 from one
  // that was left out. The line number 3 shows that the position was read.
  EXPECT_EQ(e.Syntax->Pos.Offset, 0u);
  EXPECT_EQ(e.ModuleNotFound->Module, "numpy");
  EXPECT_EQ(e.Unknown->Typename, "ValueError");
  EXPECT_EQ(e.Unknown->Traceback, "Traceback ...");
}

TEST(ParseAppDefinitionTest, EmptyDocumentsGiveNeitherAppNorError) {
  // No app and no error is a successful read with both members unset, so a caller has to check for
  // that case apart from a failure.
  for (const char* doc :
       {"{}", "null", " \n{\"app\": null, \"error\": null}\t", R"({"other": 1})"}) {
    auto result = ParseAppDefinition(doc);
    ASSERT_TRUE(result) << doc << ": " << result.error().text();
    EXPECT_FALSE(result->App) << doc;
    EXPECT_FALSE(result->Error) << doc;
  }
  // 18446744073709551615 is 2^64 - 1, the largest uint64_t. A double would round it to 2^64, so
  // reading it exactly shows that the number does not pass through floating point. One more is
  // refused in the next test.
  auto max_line =
      ParseAppDefinition(R"({"error": {"appsyntax": {"pos": {"line": 18446744073709551615}}}})");
  ASSERT_TRUE(max_line) << max_line.error().text();
  EXPECT_EQ(max_line->Error->Syntax->Pos.Line, 18446744073709551615u);
}

TEST(ParseAppDefinitionTest, WrongDocumentsFailWholeAndAreLogged) {
  // Positions must be written as plain unsigned integers: 1.0 and 1e2 fail although both are whole
  // numbers, and so do -1 and 2^64. Two documents in a row fail as well, even when each is valid.
  const char* cases[] = {
      "",
      "{} {}",
      "{}x",
      "[]",
      R"("app")",
      R"({"app": "x"})",
      R"({"app": {"name": {"a": 1}}})",
      R"({"app": {"title": 1}})",
      R"({"app": {"elements": {}}})",
      R"({"app": {"elements": [1]}})",
      R"({"app": {"elements": [{"slider_min_value": "0"}]}})",
      R"({"app": {"elements": [{"name": "c", "elements": [{"label": false}]}]}})",
      R"({"error": []})",
      R"({"error": {"appnotfound": {"found_apps": [1]}}})",
      R"({"error": {"appsyntax": {"pos": {"line": -1}}}})",
      R"({"error": {"appsyntax": {"pos": {"line": 1.0}}}})",
      R"({"error": {"appsyntax": {"pos": {"offset": 1e2}}}})",
      R"({"error": {"appsyntax": {"pos": {"offset": 18446744073709551616}}}})",
      R"({"error": {"appsyntax": {"pos": {"line": "1"}}}})",
      R"({"error": {"modulenotfound": {"module": 7}}})",
      R"({"error": {"unknown": "boom"}})",
      // Only white space may stand around the document.
      "\xEF\xBB\xBF{}",
      // A wrong value counts even when another spelling of its key follows.
      R"({"app": {"name": {"a": 1}, "Name": "x"}})",
      R"({"app": {"elements": [1], "ELEMENTS": []}})",
      R"({"APP": 1, "app": null})",
      R"({"error": {"appsyntax": {"pos": {"line": -1, "Line": 1}}}})",
  };
  for (const char* doc : cases) {
    // Each document gets a fresh capture, so a warning from an earlier case cannot satisfy the
    // check for this one.
    testing::LogCapture log;
    auto result = ParseAppDefinition(doc);
    EXPECT_FALSE(result) << doc;
    // EXPECT_FALSE lets the test go on after a failure, so the error is read only when there is
    // one.
    if (!result) {
      EXPECT_THAT(result.error().text(), HasSubstr("json: ")) << doc;
    }
    EXPECT_THAT(log.Text(), HasSubstr("level=WARN msg=\"Failed to unmarshal app definition\""))
        << doc;
  }
}

TEST(ParseAppDefinitionTest, WarningQuotesTheEndsOfALongDocument) {
  // Two-byte characters from an odd offset: both cuts fall inside one.
  std::string filler;
  for (int i = 0; i < 200'000; ++i) filler += "\u00e9";
  // The number given for "app" makes the decoding fail, which is what brings the document into the
  // log. Its 400,027 bytes are about six times the 65,536 that may be quoted, so the middle has to
  // go.
  std::string doc = R"({"app": 1, "x": "HEAD)" + filler + R"(TAIL"})";
  testing::LogCapture log;
  EXPECT_FALSE(ParseAppDefinition(doc));
  std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("definition=\"{\\\"app\\\": 1, \\\"x\\\": \\\"HEAD"));
  EXPECT_THAT(text, HasSubstr("TAIL\\\"}\"\n"));
  EXPECT_THAT(text, HasSubstr(" bytes left out) … "));
  // The 1,024 extra bytes leave room for what surrounds the quoted text: the level, message and
  // error, the note on the bytes left out, and the backslashes added before quotes.
  EXPECT_LT(text.size(), kMaxLoggedDefinitionBytes + 1024);
  // This relies on the log writing a broken byte as a \x escape, which whole characters do not
  // get.
  EXPECT_THAT(text, Not(HasSubstr("\\x"))) << "a character was cut";
}

TEST(ParseAppDefinitionTest, LastSpellingOfAKeyWins) {
  // The later list replaces the earlier one and is not appended to it: "a" is gone and two
  // elements remain, not three.
  auto result = ParseAppDefinition(
      R"({"app": {"name": "first", "NAME": "last", "elements": [{"name": "a"}],
                  "Elements": [{"name": "b"}, {"name": "c"}]}})");
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->App->Name, "last");
  ASSERT_EQ(result->App->Elements.size(), 2u);
  EXPECT_EQ(result->App->Elements[1].Name, "c");
}

TEST(ParseAppDefinitionTest, MismatchNamesTheValue) {
  auto result = ParseAppDefinition(R"({"app": {"elements": [{}, {"slider_min_value": "0"}]}})");
  ASSERT_FALSE(result);
  // List positions in the path count from 0, so elements[1] is the second element, the one after
  // the empty object.
  EXPECT_EQ(result.error().text(),
            "json: cannot decode string into a number at app.elements[1].slider_min_value");
}

// Builds an element without a document, so a test can pair any type with any default. The name "p"
// shows up in the expected error texts.
AppDefinitionElement Element(std::string type, std::string_view default_json = "") {
  AppDefinitionElement e;
  e.Name = "p";
  e.Label = "P";
  e.Type = std::move(type);
  // An empty text leaves Default null, and skipping the parse matters because nlohmann::json
  // throws on empty input. The text "null" leads to the same null value, which is why both give
  // "<nil>" in the cases below.
  if (!default_json.empty()) e.Default = nlohmann::ordered_json::parse(default_json);
  return e;
}

// Types that carry a value need a default of the matching JSON type, and a missing one is an error
// too. Actions and containers accept anything. The error text shows numbers in floating-point
// form, so 1000000 appears as 1e+06, and list items are separated by spaces.
TEST(CreateSessionElementTest, DefaultMustFitTheType) {
  struct Case {
    const char* type;
    const char* default_json;  // "" for none
    const char* error;         // "" when the conversion succeeds
  } cases[] = {
      {"number", "5", ""},
      {"number", "5.0", ""},
      {"number", "", "parameter p of type number has invalid default \"<nil>\""},
      {"number", "null", "parameter p of type number has invalid default \"<nil>\""},
      {"number", R"("5")", "parameter p of type number has invalid default \"5\""},
      {"number", "true", "parameter p of type number has invalid default \"true\""},
      {"slider", "5", ""},
      {"slider", "[1, 2]", "parameter p of type slider has invalid default \"[1 2]\""},
      {"string", R"("")", ""},
      {"string", "3", "parameter p of type string has invalid default \"3\""},
      {"html", R"("<b>")", ""},
      {"html", "1000000", "parameter p of type html has invalid default \"1e+06\""},
      {"action", "", ""},
      {"action", R"({"any": 1})", ""},
      {"container", "", ""},
      {"container", "7", ""},
      {"Number", "5", "unexpected element type \"Number\""},
      {"", "5", "unexpected element type \"\""},
  };
  for (const Case& c : cases) {
    auto got = Element(c.type, c.default_json).CreateSessionElement();
    if (*c.error == '\0') {
      // GoogleTest evaluates the streamed message only when the check fails, so error() is not
      // called on a successful conversion.
      EXPECT_TRUE(got) << c.type << " " << c.default_json << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got) << c.type << " " << c.default_json;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(CreateSessionElementTest, SetsTheValueOfItsType) {
  auto number = Element("number", "5").CreateSessionElement();
  ASSERT_TRUE(number);
  EXPECT_EQ(number->NumberValue, 5.0);
  EXPECT_FALSE(number->StringValue || number->SliderValue || number->HTMLValue);
  EXPECT_EQ(number->Name, "p");
  EXPECT_EQ(number->Label, "P");
  // Conversion neither numbers the element nor links it to a parent. GetAppSessionDifference, for
  // one, sets the parent's ID afterwards.
  EXPECT_EQ(number->ID, 0u);
  EXPECT_FALSE(number->ParentID);

  EXPECT_EQ(Element("string", R"("hi")").CreateSessionElement().value().StringValue, "hi");
  EXPECT_EQ(Element("html", R"("<p>")").CreateSessionElement().value().HTMLValue, "<p>");
  // The default 1 is accepted and then dropped, so none of the value members is set.
  auto action = Element("action", "1").CreateSessionElement();
  EXPECT_FALSE(action->NumberValue || action->StringValue || action->SliderValue ||
               action->HTMLValue);

  // A slider without bounds gets 0 for both, marked present.
  auto slider = Element("slider", "0.5").CreateSessionElement();
  ASSERT_TRUE(slider);
  // 0.5 lies outside the range 0 to 0 and still converts: the default is checked for its type, not
  // against the bounds.
  EXPECT_EQ(slider->SliderValue, 0.5);
  EXPECT_EQ(slider->SliderMinValue, 0.0);
  EXPECT_EQ(slider->SliderMaxValue, 0.0);
}

TEST(CreateSessionElementTest, ContainerLeavesOutItsBadChildren) {
  AppDefinition app = MustParseApp(R"([
    {"name": "c", "type": "container", "elements": [
      {"name": "x", "type": "number", "default": 1},
      {"name": "bad", "type": "number"},
      {"name": "y", "type": "string", "default": "a"}]},
    {"name": "a", "type": "action", "elements": [{"name": "ignored", "type": "action"}]},
    {"name": "b", "type": "Number", "default": 1}])");
  // The capture starts after the parse, so the text holds what the conversion logs.
  testing::LogCapture log;
  AppSession session = app.CreateSession();
  EXPECT_EQ(session.ID, 0u);
  EXPECT_EQ(session.Title, "T");
  EXPECT_EQ(session.Name, "N");
  // The root "b" is dropped for its type, spelled with a capital N, while the roots before it keep
  // their order. One bad element does not fail the session.
  ASSERT_EQ(testing::Names(session.Elements), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(testing::Names(session.Elements[0].Elements), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(session.Elements[1].Elements.empty());  // only containers take children
  std::string text = log.Text();
  // The quotes are escaped twice in this literal: the error text holds plain quotes, the log puts
  // a backslash before each, and C++ needs both escaped again.
  EXPECT_THAT(text, HasSubstr("level=WARN msg=\"could not create session element\" "
                              "error=\"parameter bad of type number has invalid default "
                              "\\\"<nil>\\\"\""));
  EXPECT_THAT(text, HasSubstr("unexpected element type \\\"Number\\\""));
}

// Each name is looked up in a current list, starting with the roots. A match that is a container
// makes its children the current list; any other match leaves the list as it was.
TEST(AppDefinitionTest, GetElementByPath) {
  AppDefinition with_container = MustParseApp(R"([
    {"name": "c", "type": "container", "elements": [{"name": "x", "type": "action"}]}])");
  AppDefinition with_action = MustParseApp(R"([
    {"name": "c", "type": "action"}, {"name": "x", "type": "number", "default": 1}])");
  // For the path x, y the last "x" is the action, so the list stays at the roots and "y" is the
  // string there. Taking the first "x" would lead into the container and give the action "y".
  AppDefinition twice = MustParseApp(R"([
    {"name": "x", "type": "container", "elements": [{"name": "y", "type": "action"}]},
    {"name": "x", "type": "action"}, {"name": "y", "type": "string", "default": ""}])");
  struct Case {
    const AppDefinition* def;
    std::vector<std::string> path;
    const char* want_type;  // "" when not found
  } cases[] = {
      {&with_container, {"c", "x"}, "action"},
      {&with_container, {"c"}, "container"},
      {&with_container, {"x"}, ""},
      {&with_container, {}, ""},
      {&with_container, {"c", "x", "z"}, ""},
      // An action keeps the next name in the same list.
      {&with_action, {"c", "x"}, "number"},
      {&with_action, {"c", "c"}, "action"},
      // The last of several elements of one name decides.
      {&twice, {"x"}, "action"},
      {&twice, {"x", "y"}, "string"},
  };
  for (const Case& c : cases) {
    // The result points into the definition, so the three definitions are declared before the loop
    // and outlive every lookup.
    auto got = c.def->GetElementByPath(c.path);
    std::string path = ::testing::PrintToString(c.path);
    if (*c.want_type == '\0') {
      ASSERT_FALSE(got) << path;
      EXPECT_TRUE(base::Is(got.error(), ErrAppDefinitionElementNotFound)) << path;
    } else {
      ASSERT_TRUE(got) << path;
      EXPECT_EQ((*got)->Type, c.want_type) << path;
    }
  }
}

TEST(AppDefinitionElementTest, StringForm) {
  AppDefinition app = MustParseApp(R"([
    {"name": "c", "type": "container", "elements": [
      {"name": "x", "type": "number", "default": 1.5}, {"name": "y", "type": "action"}]}])");
  // The Elements part appears for the container and is left out for elements without children. A
  // null default prints as "<nil>".
  EXPECT_EQ(app.Elements[0].String(),
            "AppElementDefinition{Name: `c`, Type: `container`, Default: \"<nil>\", Elements: {"
            "AppElementDefinition{Name: `x`, Type: `number`, Default: \"1.5\"}, "
            "AppElementDefinition{Name: `y`, Type: `action`, Default: \"<nil>\"}}}");
}

// The elements are pasted in as raw text, so a test can pass a list that is too deep, too large or
// of the wrong shape without building it as JSON values first.
std::string AppDocument(const std::string& elements) {
  return R"({"app": {"title": "T", "name": "N", "elements": )" + elements + "}}";
}

TEST(ParseAppDefinitionTest, DepthAndWidthWithinTheBounds) {
  // The deepest and widest definitions allowed read whole, without
  // recursion on the thread's stack (8,000 levels ended the process).
  auto deep = ParseAppDefinition(AppDocument(Chain(kMaxAppDefinitionDepth - 1, 1)));
  ASSERT_TRUE(deep) << deep.error().text();
  const AppDefinitionElement* e = &deep->App->Elements[0];
  while (!e->Elements.empty()) e = &e->Elements[0];
  EXPECT_EQ(e->Name, "n0");
  EXPECT_EQ(e->GetPath().size(), kMaxAppDefinitionDepth);

  // The container counts as an element too, so 1 + 99,999 reaches the limit of 100,000 exactly.
  auto wide = ParseAppDefinition(AppDocument(Chain(1, kMaxAppDefinitionElements - 1)));
  ASSERT_TRUE(wide) << wide.error().text();
  EXPECT_EQ(wide->App->Elements[0].Elements.size(), kMaxAppDefinitionElements - 1);
  // The parent must be the element in the returned result, so the links have to survive the tree
  // being moved out of the parser.
  EXPECT_EQ(wide->App->Elements[0].Elements.back().Parent, &wide->App->Elements[0]);

  // The most elements, each with every member, fit the memory a document
  // may take while it is read.
  std::string full = "[";
  for (size_t i = 0; i < kMaxAppDefinitionElements; ++i) {
    if (i > 0) full += ',';
    full += R"({"name": "s)" + std::to_string(i) +
            R"(", "label": "S", "type": "slider", "default": 1, "slider_min_value": 0, )"
            R"("slider_max_value": 2, "elements": []})";
  }
  auto rich = ParseAppDefinition(AppDocument(full + "]"));
  ASSERT_TRUE(rich) << rich.error().text();
  EXPECT_EQ(rich->App->Elements.size(), kMaxAppDefinitionElements);
}

TEST(ParseAppDefinitionTest, AnObjectOfTheMostMembersIsRead) {
  std::string wide = "{";
  // The keys k0 to k999 are all different, so none replaces another and the size checked below is
  // exactly the limit.
  for (size_t i = 0; i < kMaxAppDefinitionObjectMembers; ++i) {
    wide += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\": 0";
  }
  auto doc = ParseAppDefinition(
      AppDocument(R"([{"name": "a", "type": "action", "default": )" + wide + "}}]"));
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->App->Elements[0].Default.size(), kMaxAppDefinitionObjectMembers);
}

TEST(ParseAppDefinitionTest, PastTheBoundsTheDocumentFails) {
  std::string dense = "[[]";  // 8 MiB of empty lists
  while (dense.size() < (8u << 20)) dense += ",[]";
  dense += "]";
  std::string wide = "{";
  // The <= adds one member more than allowed, 1,001, where the test above stops at 1,000.
  for (size_t i = 0; i <= kMaxAppDefinitionObjectMembers; ++i) {
    wide += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\": 0";
  }
  wide += "}";
  struct Case {
    std::string name;
    std::string document;
    std::string error;
  };
  // Which limit reports depends on the depth. At 1,001 element levels the JSON has 2,004, under
  // 2,064, so the element limit answers. At 8,000 it has some 16,000, so the JSON limit stops it
  // first. The nested default already stands 4 levels down, so its 2,064 brackets go past the
  // limit.
  const Case cases[] = {
      {"one level too deep", AppDocument(Chain(kMaxAppDefinitionDepth, 1)),
       "the app definition nests more than 1000 levels deep"},
      {"the depth that crashed", AppDocument(Chain(8000, 1)),
       "json: the document nests more than 2064 levels deep"},
      {"one element too many", AppDocument(Chain(1, kMaxAppDefinitionElements)),
       "the app definition has more than 100000 elements"},
      {"a default nested too deep",
       AppDocument(R"([{"name": "a", "type": "action", "default": )" +
                   std::string(kMaxAppDefinitionJSONDepth, '[') +
                   std::string(kMaxAppDefinitionJSONDepth, ']') + "}]"),
       "json: the document nests more than 2064 levels deep"},
      // Values that would take 30 times their text are refused while they
      // are built (a reader's 60 MiB of them took 2 GiB).
      {"a dense default",
       AppDocument(R"([{"name": "a", "type": "action", "default": )" + dense + "}]"),
       "json: the document needs more memory than its size allows"},
      // Each key is compared with those before it: a reader's one object of
      // millions of keys would take hours.
      {"a wide object",
       AppDocument(R"([{"name": "a", "type": "action", "default": )" + wide + "}]"),
       "json: an object has more than 1000 members"},
      // Paths of errors deep down are still spelled out.
      {"a mismatch deep down", AppDocument(Chain(3, 1, R"({}, {"name": 5})")),
       "json: cannot decode number into a string at "
       "app.elements[0].elements[0].elements[0].elements[1].name"},
      {"a list that is not one", AppDocument(Chain(2, 0, R"({"elements": 1})")),
       "json: cannot decode number into an array at app.elements[0].elements[0].elements[0]"
       ".elements"},
  };
  for (const Case& c : cases) {
    auto result = ParseAppDefinition(c.document);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::appdevsession
