/*
 * Exercises the in-memory store through its public calls: numbering, list order, lookups, changes,
 * failures and concurrent use. Most tests start from the same five-element tree, created anew for
 * each, change it through the store and then examine a fresh copy of the session. Since copies do
 * not follow the store, a test has to fetch a new one after each change it wants to see. The
 * expected IDs depend on the order of creation, so adding an element to the tree would shift them.
 */
#include "internal/appdevsession/repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "internal/appdevsession/testing.h"

namespace quorvel::appdevsession {
namespace {

using ::testing::ElementsAre;
using testing::MustParseApp;
using testing::Names;

// IDs: A 0, a1 1, a2 2, b1 3, B 4.
constexpr char kTree[] = R"([
  {"name": "A", "type": "container", "elements": [
    {"name": "a1", "type": "number", "default": 1},
    {"name": "a2", "type": "container", "elements": [
      {"name": "b1", "type": "string", "default": "b"}]}]},
  {"name": "B", "type": "action"}])";

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = store_.Create(MustParseApp(kTree));
    ASSERT_TRUE(session);
  }
  AppSession Session() { return store_.Read(0).value().Copy(); }
  // Gives a copy of the entry, so editing it changes nothing until it is passed to the store. The
  // ID must exist, as the result is dereferenced unchecked.
  AppSessionElement Entry(const char* id) { return *Session().GetElementByID(id); }

  InMemoryAppSessionRepository store_;
};

TEST_F(StoreTest, CreateNumbersInPreOrderAndListsRootsFirst) {
  AppSession s = Session();
  EXPECT_THAT(Names(s.Elements), ElementsAre("A", "B", "a1", "a2", "b1"));
  std::vector<std::pair<uint64_t, std::optional<std::string>>> ids;
  for (const AppSessionElement& e : s.Elements) ids.emplace_back(e.ID, e.ParentID);
  using P = std::pair<uint64_t, std::optional<std::string>>;
  // The list order differs from the numbering: B is listed second but has ID 4, because everything
  // below A was numbered first. Parent IDs are the decimal text of the parent's number.
  EXPECT_THAT(ids,
              ElementsAre(P{0, std::nullopt}, P{4, std::nullopt}, P{1, "0"}, P{2, "0"}, P{3, "2"}));
  EXPECT_EQ(s.Title, "T");
  EXPECT_EQ(s.ID, 0u);
}

TEST(StoreReadTest, ReadGivesTheOneSessionOnceCreated) {
  InMemoryAppSessionRepository store;
  auto before = store.Read(0);
  ASSERT_FALSE(before);
  EXPECT_TRUE(base::Is(before.error(), ErrSessionNotCreated));
  EXPECT_EQ(before.error().text(), "session not created yet");
  ASSERT_TRUE(store.Create(MustParseApp("[]")));
  // The store keeps a single session, so asking for 7 still gives the session with ID 0.
  auto any = store.Read(7);
  ASSERT_TRUE(any);
  EXPECT_EQ(any->ID(), 0u);
  EXPECT_THROW(store.Delete(0), std::logic_error);
}

TEST_F(StoreTest, RemovedParentLeavesItsChildren) {
  ASSERT_TRUE(store_.RemoveElement(Entry("2")));
  AppSession s = Session();
  EXPECT_THAT(Names(s.Elements), ElementsAre("A", "B", "a1", "b1"));
  AppSessionElement b1 = s.GetElementByID("3").value();
  // The child still names the removed parent. No entry answers to that ID any more, so there is no
  // parent to find and the path begins at the child itself.
  EXPECT_EQ(b1.ParentID, "2");
  EXPECT_FALSE(s.GetParentOf(b1));
  EXPECT_THAT(s.GetPath(b1), ElementsAre("b1"));

  // An element with nothing but its ID set is enough, as removal looks at no other field.
  AppSessionElement gone;
  gone.ID = 2;
  auto again = store_.RemoveElement(gone);
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), ErrRemoveNonExistingElement));
}

TEST_F(StoreTest, AddElementNumbersOnAndAppends) {
  ASSERT_TRUE(store_.RemoveElement(Entry("2")));
  AppSessionElement c;
  c.Name = "C";
  c.Type = "container";
  AppSessionElement c1;
  c1.Name = "c1";
  c1.Type = "action";
  c.Elements.push_back(c1);
  auto added = store_.AddElement(c);
  ASSERT_TRUE(added);
  // The tree used IDs 0 to 4, so the next is 5. The 2 freed by the removal is not filled again.
  EXPECT_EQ(added->ID, 5u);
  ASSERT_EQ(added->Elements.size(), 1u);
  EXPECT_EQ(added->Elements[0].ID, 6u);  // the nested copy is numbered too

  AppSession s = Session();
  EXPECT_THAT(Names(s.Elements), ElementsAre("A", "B", "a1", "b1", "C", "c1"));
  EXPECT_EQ(s.Elements[5].ID, 6u);
  EXPECT_EQ(s.Elements[5].ParentID, "5");
  EXPECT_THAT(s.GetPath(s.Elements[5]), ElementsAre("C", "c1"));
}

// The store keeps its lookup tables as it changes the list; after every
// kind of change they answer as a scan of the list does, namesakes included.
TEST_F(StoreTest, LookupTablesFollowEveryChange) {
  auto check = [&](const char* step) {
    store_.Read(0)->Read([&](const AppSession& live) {
      AppSession scanned;
      scanned.Elements = live.Elements;  // a list of its own: no tables
      // The range goes past the highest ID given out here, 6, so IDs that were removed and IDs
      // that never existed are compared as well.
      for (uint64_t id = 0; id < 12; ++id) {
        EXPECT_EQ(live.FindByID(id) ? live.FindByID(id)->Name : "-",
                  scanned.FindByID(id) ? scanned.FindByID(id)->Name : "-")
            << step << " " << id;
      }
      for (const AppSessionElement& e : live.Elements) {
        std::optional<AppSessionElement> parent = live.GetParentOf(e);
        if (e.ParentID && !parent) continue;  // its parent is gone: no path leads to it
        const AppSessionElement* want =
            scanned.GetElementByNameAndParent(e.Name, parent ? &*parent : nullptr);
        // The live lookup gets a pointer to the parent's entry in its own list, while the scan
        // gets a detached copy. Both must settle on the same element, which among namesakes is the
        // first in the list.
        const AppSessionElement* got =
            live.GetElementByNameAndParent(e.Name, parent ? live.FindByID(parent->ID) : nullptr);
        ASSERT_TRUE(want && got) << step << " " << e.Name;
        EXPECT_EQ(got->ID, want->ID) << step << " " << e.Name;
      }
    });
  };
  check("created");
  AppSessionElement twin;
  twin.Name = "B";  // a second root of that name
  twin.Type = "action";
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(store_.AddElement(twin));  // IDs 5 and 6
  check("added");
  // ID 4 is the original "B". Its twins 5 and 6 remain, and the name must now lead to 5.
  ASSERT_TRUE(store_.RemoveElement(Entry("4")));  // the first "B": the next one takes its name
  check("removed the first of a name");
  // Removing position 0 moves every remaining entry down by one, so any position the tables had
  // not adjusted would show up here. It also leaves a1 and a2 without their parent.
  ASSERT_TRUE(store_.RemoveElement(Entry("0")));
  check("removed the first entry");
  ASSERT_TRUE(store_.ChangeElement(1, [](AppSessionElement& e) -> base::Expected<void> {
    e.Label = "new";
    return {};
  }));
  // b1 still has its parent a2, so the check compares it under its new name instead of skipping
  // it.
  AppSessionElement renamed = Entry("3");
  renamed.Name = "b2";
  ASSERT_TRUE(store_.UpdateElement(renamed));
  check("changed and renamed");
  EXPECT_EQ(Session().GetElementByPath({"B"})->ID, 5u);
}

TEST_F(StoreTest, LookupsCompareDecimalTextExactly) {
  AppSession s = Session();
  EXPECT_EQ(s.GetElementByID("1").value().Name, "a1");
  // Several of these would pass as numbers in a lenient parser, "01" or "+1" for instance. An ID
  // matches only in the exact form the store writes.
  for (const char* id : {"01", " 1", "1 ", "+1", "x", ""}) {
    auto got = s.GetElementByID(id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error().text(), "no element with ID \"" + std::string(id) + "\"");
  }
  EXPECT_FALSE(s.GetElementByPath({"a1"}));  // not a root
  EXPECT_TRUE(base::Is(s.GetElementByPath({}).error(), ErrAppSessionElementNotFound));
  EXPECT_EQ(s.GetElementByPath({"A", "a1"}).value().ID, 1u);
  EXPECT_EQ(s.GetElementByPath({"A", "a2", "b1"}).value().ID, 3u);
  // b1 lies below a2, and a path may not skip a level.
  EXPECT_FALSE(s.GetElementByPath({"A", "b1"}));
  EXPECT_THAT(s.GetPath(s.GetElementByID("3").value()), ElementsAre("A", "a2", "b1"));
}

TEST_F(StoreTest, UpdatesChangeOnlyTheFlatEntry) {
  AppSessionElement a1 = Entry("1");
  a1.NumberValue = 42;
  ASSERT_TRUE(store_.UpdateElement(a1));
  AppSession s = Session();
  EXPECT_EQ(s.GetElementByID("1").value().NumberValue, 42);
  EXPECT_EQ(s.GetElementByPath({"A", "a1"}).value().NumberValue, 42);
  // A root's nested list is a separate copy made at creation, so it still shows the default 1
  // while the flat entry has 42.
  EXPECT_EQ(s.Elements[0].Elements[0].NumberValue, 1);  // the nested copy is not touched

  AppSessionElement missing = a1;
  missing.ID = 99;
  auto update = store_.UpdateElement(missing);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().text(), "tool session element does not exist");
  // The change function itself would succeed, so the error can only come from the missing entry.
  auto change =
      store_.ChangeElement(99, [](AppSessionElement&) -> base::Expected<void> { return {}; });
  ASSERT_FALSE(change);
  EXPECT_EQ(change.error().text(), "tool session element does not exist");
}

TEST_F(StoreTest, FailedChangeLeavesTheEntry) {
  auto failed = store_.ChangeElement(1, [](AppSessionElement& e) -> base::Expected<void> {
    // The label is set before the error is returned, so the check below fails if the store ever
    // lets the function work on the stored entry directly.
    e.Label = "half done";
    return base::Fail("refused");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(Entry("1").Label, "");
  auto done = store_.ChangeElement(1, [](AppSessionElement& e) -> base::Expected<void> {
    e.Label = "Amount";
    return {};
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Label, "Amount");
  EXPECT_EQ(done->NumberValue, 1);
  EXPECT_EQ(Entry("1").Label, "Amount");
}

TEST_F(StoreTest, HoldersSeeTheCurrentList) {
  LiveAppSession held = store_.Read(0).value();
  AppSessionElement extra;
  extra.Name = "Z";
  extra.Type = "action";
  ASSERT_TRUE(store_.AddElement(extra));
  // The handle was taken before the element was added, yet it sees six entries: it shares the
  // session instead of holding a copy.
  EXPECT_EQ(held.Read([](const AppSession& s) { return s.Elements.size(); }), 6u);
}

TEST_F(StoreTest, ReadersAndWritersShareTheLock) {
  LiveAppSession live = store_.Read(0).value();
  std::jthread reader([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // Counts as 0 if the path to a1 cannot be followed, so the single comparison below covers
      // both a broken lookup and a short list. The five original entries are never removed, which
      // makes 5 the lower bound at any moment.
      size_t n = live.Read([](const AppSession& s) {
        return s.GetElementByPath({"A", "a1"}) ? s.Elements.size() : 0;
      });
      ASSERT_GE(n, 5u);
    }
  });
  for (int i = 0; i < 300; ++i) {
    AppSessionElement extra;
    extra.Name = "e";
    extra.Type = "action";
    auto added = store_.AddElement(extra);
    ASSERT_TRUE(added);
    ASSERT_TRUE(store_.ChangeElement(1, [i](AppSessionElement& e) -> base::Expected<void> {
      e.NumberValue = i;
      return {};
    }));
    // Removes the element just added in every even round, so the list grows and shrinks while the
    // reader is looking.
    if (i % 2 == 0) {
      ASSERT_TRUE(store_.RemoveElement(*added));
    }
  }
  // The reader is stopped and joined before the final checks. Of 300 added elements the 150 from
  // odd rounds remain, and the last value written to a1 is 299.
  reader.request_stop();
  reader.join();
  EXPECT_EQ(Session().Elements.size(), 5u + 150u);
  EXPECT_EQ(Entry("1").NumberValue, 299);
}

}  // namespace
}  // namespace quorvel::appdevsession
