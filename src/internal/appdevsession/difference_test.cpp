/*
 * Checks which elements a changed app definition would add to, remove from or relabel in a live
 * session. Each scenario parses a JSON text, lets a fresh store number it, and compares a copy of
 * that session with a second text standing for the reloaded app. The expected IDs therefore follow
 * the store's numbering, which starts at 0 and goes through each root and its children before the
 * next root. Where two elements share a name, the checks use IDs to tell them apart.
 */
#include "internal/appdevsession/difference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appdevsession/repository.h"
#include "internal/appdevsession/testing.h"

namespace quorvel::appdevsession {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::MustParseApp;
using testing::Names;

// IDs: x 0, c 1, cx 2, cy 3.
constexpr char kBefore[] = R"([
  {"name": "x", "label": "Amount", "type": "number", "default": 1},
  {"name": "c", "type": "container", "elements": [
    {"name": "x", "type": "number", "default": 1},
    {"name": "y", "type": "string", "default": "a"}]}])";

// Each call has its own store, so numbering starts at 0 again and the IDs in the expectations are
// fixed. The copy is independent of the store, which ends with this function.
AppSession SessionOf(const char* elements) {
  InMemoryAppSessionRepository store;
  return store.Create(MustParseApp(elements)).value().Copy();
}

// The argument order turns round here: the new definition goes first, and the session built from
// the old one second.
AppSessionDifference Diff(const char* before, const char* after) {
  return GetAppSessionDifference(MustParseApp(after), SessionOf(before));
}

// The first comparison feeds a session the very definition it came from. The second alters only
// defaults, such as 1 to 99 for the root "x", and must be just as empty, or a reload would discard
// what the user has entered.
TEST(DifferenceTest, UnchangedDefinitionChangesNothing) {
  auto d = Diff(kBefore, kBefore);
  EXPECT_THAT(d.Added, IsEmpty());
  EXPECT_THAT(d.Removed, IsEmpty());
  EXPECT_THAT(d.Updated, IsEmpty());
  // Values, defaults and bounds are not carried over.
  auto values = Diff(kBefore, R"([
    {"name": "x", "label": "Amount", "type": "number", "default": 99},
    {"name": "c", "type": "container", "elements": [
      {"name": "x", "type": "number", "default": 5},
      {"name": "y", "type": "string", "default": "changed"}]}])");
  EXPECT_THAT(values.Added, IsEmpty());
  EXPECT_THAT(values.Removed, IsEmpty());
  EXPECT_THAT(values.Updated, IsEmpty());
}

TEST(DifferenceTest, AddedElements) {
  auto d = Diff(kBefore, R"([
    {"name": "x", "label": "Amount", "type": "number", "default": 1},
    {"name": "c", "type": "container", "elements": [
      {"name": "n", "type": "action"},
      {"name": "x", "type": "number", "default": 1},
      {"name": "y", "type": "string", "default": "a"}]},
    {"name": "d", "type": "container", "elements": [
      {"name": "d1", "type": "action"}, {"name": "d2", "type": "action"}]},
    {"name": "bad", "type": "slider"},
    {"name": "z", "type": "html", "default": "<p>"}])");
  EXPECT_THAT(d.Removed, IsEmpty());
  EXPECT_THAT(d.Updated, IsEmpty());
  // "n" is listed by itself because its container "c" already exists, and it comes before "d"
  // since the walk enters "c" first. "bad", a slider without a default, is left out, while the
  // slider with a default in TypeChangeReplacesTheElement is added.
  ASSERT_THAT(Names(d.Added), ElementsAre("n", "d", "z"));
  // The parent is named by the ID of the live container, as decimal text: "c" has ID 1.
  EXPECT_EQ(d.Added[0].ParentID, "1");
  // "d" is a new root, so it has no parent ID at all, which differs from a parent with ID 0.
  EXPECT_FALSE(d.Added[1].ParentID);
  EXPECT_THAT(Names(d.Added[1].Elements), ElementsAre("d1", "d2"));  // nested, not listed
  EXPECT_EQ(d.Added[2].AppSessionID, 0u);
  EXPECT_EQ(d.Added[2].HTMLValue, "<p>");
  EXPECT_EQ(d.Added[2].ID, 0u);  // the store numbers it
}

// Type names are case-sensitive, so "Number" yields no element. The failure costs only that
// element: "ok" after it is still added. The capture has to exist before the comparison runs, or
// the line would be missed.
TEST(DifferenceTest, BadNewElementIsLeftOutWithALogLine) {
  testing::LogCapture log;
  auto d = Diff("[]", R"([{"name": "q", "type": "Number"}, {"name": "ok", "type": "action"}])");
  EXPECT_THAT(Names(d.Added), ElementsAre("ok"));
  EXPECT_THAT(log.Text(), HasSubstr("level=INFO msg=\"could not create new added element\""));
}

TEST(DifferenceTest, RemovedContainerTakesItsDescendants) {
  auto d = Diff(kBefore, R"([{"name": "x", "label": "Amount", "type": "number", "default": 1}])");
  EXPECT_THAT(d.Added, IsEmpty());
  // IDs are compared instead of names, because the root and the child of "c" are both called "x".
  std::vector<uint64_t> ids;
  for (const AppSessionElement& e : d.Removed) ids.push_back(e.ID);
  EXPECT_THAT(ids, ElementsAre(1, 2, 3));  // in list order
}

// Elements are matched by name path, so an equal label and type do not link "x2" to the old "x".
// The children of "c" keep their paths and stay out of every list.
TEST(DifferenceTest, RenameRemovesAndAdds) {
  auto d = Diff(kBefore, R"([
    {"name": "x2", "label": "Amount", "type": "number", "default": 1},
    {"name": "c", "type": "container", "elements": [
      {"name": "x", "type": "number", "default": 1},
      {"name": "y", "type": "string", "default": "a"}]}])");
  EXPECT_THAT(Names(d.Added), ElementsAre("x2"));
  ASSERT_THAT(Names(d.Removed), ElementsAre("x"));
  // ID 0 proves that the root "x" goes, and not its namesake inside "c", which has ID 2.
  EXPECT_EQ(d.Removed[0].ID, 0u);
}

TEST(DifferenceTest, RelabelKeepsTheCurrentValue) {
  InMemoryAppSessionRepository store;
  store.Create(MustParseApp(kBefore));
  // ID 2 is the "x" inside "c". The lookup gives a copy, so the new value reaches the session only
  // through UpdateElement.
  AppSessionElement cx = store.Read(0).value().Copy().GetElementByID("2").value();
  // 42 differs from both the old default 1 and the new default 7, so finding it in the result
  // shows that the entry was copied from the session and not built from the definition.
  cx.NumberValue = 42;
  ASSERT_TRUE(store.UpdateElement(cx));
  auto d = GetAppSessionDifference(MustParseApp(R"([
    {"name": "x", "label": "Total", "type": "number", "default": 1},
    {"name": "c", "label": "Group", "type": "container", "elements": [
      {"name": "x", "label": "Inner", "type": "number", "default": 7},
      {"name": "y", "type": "string", "default": "a"}]}])"),
                                   store.Read(0).value().Copy());
  EXPECT_THAT(d.Added, IsEmpty());
  EXPECT_THAT(d.Removed, IsEmpty());
  // "y" is missing because its label is the same before and after. The two entries named "x" are
  // the root and the child of "c".
  ASSERT_THAT(Names(d.Updated), ElementsAre("x", "c", "x"));  // depth first
  EXPECT_EQ(d.Updated[0].Label, "Total");
  EXPECT_EQ(d.Updated[1].Label, "Group");
  EXPECT_EQ(d.Updated[2].Label, "Inner");
  EXPECT_EQ(d.Updated[2].ID, 2u);
  EXPECT_EQ(d.Updated[2].NumberValue, 42);
}

// The root "x" goes from number to string and "y" from string to slider, while "c" and its "x"
// stay as they are. A changed type outweighs a matching path.
TEST(DifferenceTest, TypeChangeReplacesTheElement) {
  auto d = Diff(kBefore, R"([
    {"name": "x", "label": "Renamed too", "type": "string", "default": "s"},
    {"name": "c", "type": "container", "elements": [
      {"name": "x", "type": "number", "default": 1},
      {"name": "y", "type": "slider", "default": 1}]}])");
  ASSERT_THAT(Names(d.Added), ElementsAre("x", "y"));
  EXPECT_EQ(d.Added[0].Type, "string");
  EXPECT_EQ(d.Added[0].StringValue, "s");
  // The new "y" joins the container that stays, so it carries that container's existing ID 1.
  EXPECT_EQ(d.Added[1].ParentID, "1");
  std::vector<uint64_t> removed;
  for (const AppSessionElement& e : d.Removed) removed.push_back(e.ID);
  // These are the old number "x" with ID 0 and the old string "y" with ID 3.
  EXPECT_THAT(removed, ElementsAre(0, 3));
  EXPECT_THAT(d.Updated, IsEmpty());  // the replacement carries the new label
}

TEST(DifferenceTest, ContainerTurnedActionTakesItsChildrenAlong) {
  // The old child path ["c", "x"] still leads to the new root "x", but the
  // child must not outlive its container.
  auto d = Diff(kBefore, R"([
    {"name": "x", "label": "Amount", "type": "number", "default": 1},
    {"name": "c", "type": "action"}])");
  ASSERT_THAT(Names(d.Added), ElementsAre("c"));
  EXPECT_EQ(d.Added[0].Type, "action");
  std::vector<uint64_t> removed;
  for (const AppSessionElement& e : d.Removed) removed.push_back(e.ID);
  // ID 1 goes because its type changed, and IDs 2 and 3 because they lie below it. The root "x"
  // with ID 0 is untouched.
  EXPECT_THAT(removed, ElementsAre(1, 2, 3));
}

TEST(DifferenceTest, ChildrenOfOtherElementsAreNotAdded) {
  // The session never holds them (only containers take children), so a
  // reload must not add them either: the next one would remove them again.
  constexpr char kAction[] = R"([
    {"name": "a", "type": "action", "elements": [{"name": "k", "type": "action"}]}])";
  auto d = Diff(kAction, kAction);
  EXPECT_THAT(d.Added, IsEmpty());
  EXPECT_THAT(d.Removed, IsEmpty());
  EXPECT_THAT(d.Updated, IsEmpty());
}

// Both elements have the same path, so only the type can tell which entry belongs to which
// definition. Matching by name alone would compare the string with the number and replace an
// element that had not changed.
TEST(DifferenceTest, NamesakesOfOtherTypesAreEachKept) {
  // IDs: x 0 (number), x 1 (string).
  constexpr char kNamesakes[] = R"([
    {"name": "x", "type": "number", "default": 1},
    {"name": "x", "type": "string", "default": "s"}])";
  auto same = Diff(kNamesakes, kNamesakes);
  EXPECT_THAT(same.Added, IsEmpty());
  EXPECT_THAT(same.Removed, IsEmpty());
  EXPECT_THAT(same.Updated, IsEmpty());

  // Only the first namesake changes type. The string must still find its own entry, ID 1, so a
  // single element is added and a single one removed.
  auto changed = Diff(kNamesakes, R"([
    {"name": "x", "type": "action"},
    {"name": "x", "type": "string", "default": "s"}])");
  ASSERT_THAT(Names(changed.Added), ElementsAre("x"));
  EXPECT_EQ(changed.Added[0].Type, "action");
  ASSERT_THAT(Names(changed.Removed), ElementsAre("x"));
  EXPECT_EQ(changed.Removed[0].ID, 0u);
  EXPECT_THAT(changed.Updated, IsEmpty());
}

// Here name and type are both equal, so both definitions meet entry 0. The first finds its label
// "one" unchanged; the second brings "three", which is reported for ID 0 and not for the entry
// labelled "two".
TEST(DifferenceTest, DuplicateRootNamesResolveToTheFirstEntry) {
  auto d = Diff(R"([{"name": "x", "label": "one", "type": "action"},
                    {"name": "x", "label": "two", "type": "action"}])",
                R"([{"name": "x", "label": "one", "type": "action"},
                    {"name": "x", "label": "three", "type": "action"}])");
  ASSERT_EQ(d.Updated.size(), 1u);
  EXPECT_EQ(d.Updated[0].ID, 0u);
  EXPECT_EQ(d.Updated[0].Label, "three");
}

}  // namespace
}  // namespace quorvel::appdevsession
