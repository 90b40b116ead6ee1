/*
 * Runs the session service against an in-memory store and checks what is stored, what is returned
 * and which events each subscriber gets. Most tests subscribe one or more clients, make changes
 * under another client ID, and then drain the queues without waiting. Because the service queues
 * events before a call returns, a drain right after the call sees them all. The removal test
 * compares a batch with one-by-one calls on two separate stores, and the later tests cover
 * ordering between threads, full queues and the ways a subscription ends.
 */
#include "internal/appdevsession/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "internal/appdevsession/difference.h"
#include "internal/appdevsession/testing.h"

namespace quorvel::appdevsession {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::MustParseApp;

// IDs: n 0, s 1, h 2, sl 3, act 4, c 5, x 6.
constexpr char kApp[] = R"([
  {"name": "n", "label": "N", "type": "number", "default": 1},
  {"name": "s", "type": "string", "default": "a"},
  {"name": "h", "type": "html", "default": "<p>"},
  {"name": "sl", "type": "slider", "default": 5, "slider_min_value": 0, "slider_max_value": 10},
  {"name": "act", "type": "action"},
  {"name": "c", "type": "container", "elements": [{"name": "x", "type": "number", "default": 2}]}
])";

// Takes what is queued now and stops at the first empty result instead of blocking. The events
// leave the queue, so a second call returns only what came later; tests use this to separate one
// step from the next.
std::vector<AppSessionEvent> Drain(EventSubscription& sub) {
  std::vector<AppSessionEvent> out;
  while (auto e = sub.Events().TryReceive()) out.push_back(std::move(*e));
  return out;
}

std::vector<std::string> Types(const std::vector<AppSessionEvent>& events) {
  std::vector<std::string> out;
  for (const AppSessionEvent& e : events) out.push_back(e.Type());
  return out;
}

AppSessionElementUpdate Number(const char* id, double v) {
  AppSessionElementUpdate u;
  u.ElementID = id;
  u.NumberValue = v;
  return u;
}

// Each test starts with a fresh store, where the app's elements have the IDs listed above. store_
// is declared before service_ because the service is built from it and points to it. The tests
// never stop stop_, so the fixture's subscriptions end when their local handles go out of scope.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.Create(MustParseApp(kApp))); }
  EventSubscription Subscribe(const char* client) {
    return service_.Subscribe(stop_.get_token(), "0", client).value();
  }
  // Reads the store anew on each call and returns a copy, so an entry fetched before a change
  // keeps its old values. Some tests rely on that to play a caller with stale data.
  AppSessionElement Entry(const char* id) {
    return store_.Read(0).value().Copy().GetElementByID(id).value();
  }

  InMemoryAppSessionRepository store_;
  AppSessionService service_ = NewAppSessionService(store_);
  std::stop_source stop_;
};

TEST_F(ServiceTest, EventsSkipTheClientThatCausedThem) {
  EventSubscription web = Subscribe("web");
  EventSubscription app = Subscribe("app");
  EventSubscription server = Subscribe(kServerClientID);
  // Numbering starts at 0 and follows the order of subscribing: web 0, app 1, server 2.
  EXPECT_EQ(web.ID(), 0u);
  EXPECT_EQ(server.ID(), 2u);

  auto result = service_.UpdateElement(0, "web", Number("0", 3));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->Element.NumberValue, 3);
  // The update named only a number, so the label shows that the result is the whole stored
  // element.
  EXPECT_EQ(result->Element.Label, "N");
  EXPECT_THAT(Drain(web), IsEmpty());
  for (EventSubscription* other : {&app, &server}) {
    auto events = Drain(*other);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].AppSessionID, "0");
    EXPECT_EQ(events[0].SourceClientID, "web");
    ASSERT_TRUE(events[0].UpdatedElement);
    EXPECT_EQ(events[0].UpdatedElement->NumberValue, 3);
  }

  // The roles change: now the server makes the change, so web and app hear of it and the server's
  // own queue stays empty. Both were drained above, so the one event seen is the new one.
  AppSessionElement z;
  z.Name = "z";
  z.Type = "action";
  ASSERT_TRUE(service_.AddElement(kServerClientID, z));
  EXPECT_THAT(Types(Drain(web)), ElementsAre("AddedElement"));
  EXPECT_THAT(Types(Drain(app)), ElementsAre("AddedElement"));
  EXPECT_THAT(Drain(server), IsEmpty());
}

TEST_F(ServiceTest, UpdateElementSetsTheValueOfTheType) {
  EventSubscription app = Subscribe("app");
  // One update carries all four values and goes to four elements in turn, so the type of each
  // element must pick the value that is stored.
  AppSessionElementUpdate all;
  all.StringValue = "new";
  all.NumberValue = 7;
  all.HTMLValue = "<b>";
  all.SliderValue = 99;  // outside the bounds, taken all the same
  for (const char* id : {"0", "1", "2", "3"}) {
    all.ElementID = id;
    ASSERT_TRUE(service_.UpdateElement(0, "web", all)) << id;
  }
  EXPECT_EQ(Entry("0").NumberValue, 7);
  EXPECT_EQ(Entry("1").StringValue, "new");
  EXPECT_EQ(Entry("2").HTMLValue, "<b>");
  AppSessionElement slider = Entry("3");
  EXPECT_EQ(slider.SliderValue, 99);
  EXPECT_EQ(slider.SliderMaxValue, 10);
  EXPECT_FALSE(slider.NumberValue);  // only the slider's own value is taken
  // One event for each of the four updates, although every update carried four values.
  EXPECT_EQ(Drain(app).size(), 4u);
}

TEST_F(ServiceTest, RefusedUpdatesChangeNothingAndSendNothing) {
  EventSubscription app = Subscribe("app");
  // Two updates, each with a single value, give every case below an element whose type cannot take
  // what is offered. Cases 0 to 3 lack the right value, and 4 and 5 have types that take no value
  // at all.
  AppSessionElementUpdate text_only;
  text_only.StringValue = "5";
  AppSessionElementUpdate number_only;
  number_only.NumberValue = 5;
  struct Case {
    const char* id;
    const AppSessionElementUpdate* update;
    const char* error;
  } cases[] = {
      {"0", &text_only, "number element 0 update missing value"},
      {"1", &number_only, "string element 1 update missing value"},
      {"2", &number_only, "html element 2 update missing value"},
      {"3", &number_only, "slider element 3 update missing value"},
      {"4", &number_only, "updating action element 4 is unsupported"},
      {"5", &number_only, "updating container element 5 is unsupported"},
      {"77", &number_only, "no element with ID \"77\""},
      {"00", &number_only, "no element with ID \"00\""},
  };
  // Taken before the loop, so that element 0 can be compared afterwards: a refused update must
  // leave its number at the old value.
  AppSession before = store_.Read(0).value().Copy();
  for (const Case& c : cases) {
    // The cases share two updates, so each one fills in its ID on a copy.
    AppSessionElementUpdate update = *c.update;
    update.ElementID = c.id;
    auto got = service_.UpdateElement(0, "web", update);
    ASSERT_FALSE(got) << c.id;
    EXPECT_EQ(got.error().text(), c.error);
  }
  EXPECT_THAT(Drain(app), IsEmpty());
  EXPECT_EQ(store_.Read(0).value().Copy().Elements[0].NumberValue, before.Elements[0].NumberValue);

  // No session was created in this store, so reading it fails before any element is looked up.
  InMemoryAppSessionRepository empty;
  AppSessionService on_empty = NewAppSessionService(empty);
  auto no_session = on_empty.UpdateElement(0, "web", Number("0", 1));
  ASSERT_FALSE(no_session);
  EXPECT_TRUE(base::Is(no_session.error(), ErrSessionNotCreated));
}

TEST_F(ServiceTest, TriggerAction) {
  EventSubscription app = Subscribe("app");
  auto result = service_.TriggerAction(0, "web", "4");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Element.Name, "act");
  auto events = Drain(app);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].TriggeredActionElement);
  EXPECT_EQ(events[0].TriggeredActionElement->ID, 4u);
  EXPECT_EQ(events[0].Type(), "TriggeredActionElement");

  // Element 0 exists but is a number, so the lookup succeeds and the type check refuses it. ID 9
  // is past the last element, 6, so there the lookup itself fails.
  auto number = service_.TriggerAction(0, "web", "0");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().text(), "cannot trigger action for element \"0\" of type \"number\"");
  EXPECT_EQ(service_.TriggerAction(0, "web", "9").error().text(), "no element with ID \"9\"");
  EXPECT_THAT(Drain(app), IsEmpty());
}

// The fixture uses IDs 0 to 6, so the container gets 7 and its children 8 and 9, and the events
// come in that same order.
TEST_F(ServiceTest, AddElementAnnouncesEachDescendantInPreOrder) {
  EventSubscription web = Subscribe("web");
  AppSessionElement d;
  d.Name = "d";
  d.Type = "container";
  for (const char* name : {"d1", "d2"}) {
    AppSessionElement child;
    child.Name = name;
    child.Type = "action";
    d.Elements.push_back(child);
  }
  ASSERT_TRUE(service_.AddElement(kServerClientID, d));
  auto events = Drain(web);
  ASSERT_EQ(events.size(), 3u);
  std::vector<std::pair<std::string, uint64_t>> added;
  for (const AppSessionEvent& e : events) {
    ASSERT_TRUE(e.AddedElement);
    EXPECT_EQ(e.SourceClientID, "server");
    added.emplace_back(e.AddedElement->Name, e.AddedElement->ID);
  }
  using P = std::pair<std::string, uint64_t>;
  EXPECT_THAT(added, ElementsAre(P{"d", 7}, P{"d1", 8}, P{"d2", 9}));
  // The last event is for d2; its parent is the container's new ID, which the caller could not
  // have known when building the element.
  EXPECT_EQ(events[2].AddedElement->ParentID, "7");
}

TEST_F(ServiceTest, RemoveElement) {
  EventSubscription web = Subscribe("web");
  AppSessionElement x = Entry("6");
  ASSERT_TRUE(service_.RemoveElement(kServerClientID, x));
  auto events = Drain(web);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].RemovedElement);
  EXPECT_EQ(events[0].RemovedElement->Name, "x");
  // The same copy is passed again. Its entry is gone, so the call fails, and the drain below shows
  // that a failed removal is not announced.
  auto again = service_.RemoveElement(kServerClientID, x);
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), ErrRemoveNonExistingElement));
  EXPECT_THAT(Drain(web), IsEmpty());
}

// A renamed container: everything below it is removed and added again. The
// removals in one go leave the list, the lookups and the events exactly as
// removing one element after another does.
TEST(ServiceRemovals, ManyAtOnceKeepTheOrderOfOneByOne) {
  // IDs run in pre-order: a 0, c 1, x0 2, in 3, y0 4, y1 5, x1 6, x2 7, b 8, e 9 and the x0 under
  // e 10. The name x0 appears under two parents, so a lookup by name alone could not tell them
  // apart.
  const char* before = R"([
    {"name": "a", "type": "number", "default": 1},
    {"name": "c", "type": "container", "elements": [
      {"name": "x0", "type": "number", "default": 1},
      {"name": "in", "type": "container", "elements": [
        {"name": "y0", "type": "number", "default": 1}, {"name": "y1", "type": "number", "default": 1}]},
      {"name": "x1", "type": "number", "default": 1}, {"name": "x2", "type": "number", "default": 1}]},
    {"name": "b", "type": "number", "default": 1},
    {"name": "e", "type": "container", "elements": [{"name": "x0", "type": "number", "default": 1}]}
  ])";
  std::string after = before;
  // Replaces the 11 characters of the name entry with an entry of equal length. This renames the
  // container c to d and leaves everything else in the text as it was.
  after.replace(after.find(R"("name": "c")"), 11, R"("name": "d")");

  // One store with its own service, subscriber and difference, so the two ways of removing start
  // from equal states and cannot affect each other. The service points at the store beside it,
  // which is why start takes a Run by reference.
  struct Run {
    InMemoryAppSessionRepository store;
    AppSessionService service = NewAppSessionService(store);
    std::stop_source stop;
    std::optional<EventSubscription> web;
    AppSessionDifference diff;
  };
  auto start = [&](Run& run) {
    ASSERT_TRUE(run.store.Create(MustParseApp(before)));
    run.web = run.service.Subscribe(run.stop.get_token(), "0", "web").value();
    run.diff = GetAppSessionDifference(MustParseApp(after), run.store.Read(0).value().Copy());
    // The additions go in before any removal, so for a while the old and the new container are
    // both in the list.
    for (const AppSessionElement& e : run.diff.Added) {
      ASSERT_TRUE(run.service.AddElement(kServerClientID, e));
    }
    // One that is not there, and one twice: both fail in their place.
    AppSessionElement missing;
    missing.ID = 999;
    // The difference lists seven removals: c and its six descendants. The unknown element goes in
    // at index 2, and the entry then at index 3 is repeated at the end, which makes nine. The
    // failures must therefore come at indexes 2 and 8.
    run.diff.Removed.insert(run.diff.Removed.begin() + 2, missing);
    run.diff.Removed.push_back(run.diff.Removed[3]);
  };
  Run one, all;
  start(one);
  start(all);
  ASSERT_EQ(one.diff.Removed.size(), 9u);

  std::vector<bool> one_ok;
  for (const AppSessionElement& e : one.diff.Removed) {
    one_ok.push_back(one.service.RemoveElement(kServerClientID, e).has_value());
  }
  std::vector<base::Expected<void>> results;
  ASSERT_TRUE(all.service.RemoveElements(kServerClientID, all.diff.Removed, &results));
  std::vector<bool> all_ok;
  for (const auto& r : results) {
    all_ok.push_back(r.has_value());
    if (!r) {
      EXPECT_TRUE(base::Is(r.error(), ErrRemoveNonExistingElement));
    }
  }
  // Comparing outcome by outcome shows that each result stands at the index of its element; the
  // count alone would miss a failure reported in the wrong place.
  EXPECT_EQ(all_ok, one_ok);
  EXPECT_EQ(std::count(all_ok.begin(), all_ok.end(), false), 2);

  // Describes each entry by ID, parent and name, with "-" for a top-level one, so a wrong order or
  // parent shows up as well as a missing entry.
  auto entries = [](Run& run) {
    std::vector<std::string> out;
    for (const AppSessionElement& e : run.store.Read(0).value().Copy().Elements) {
      out.push_back(std::to_string(e.ID) + " " + e.ParentID.value_or("-") + " " + e.Name);
    }
    return out;
  };
  EXPECT_EQ(entries(all), entries(one));
  EXPECT_THAT(testing::Names(all.store.Read(0).value().Copy().Elements),
              ElementsAre("a", "b", "e", "x0", "d", "x0", "in", "y0", "y1", "x1", "x2"));
  auto events = [](Run& run) {
    std::vector<std::string> out;
    for (const AppSessionEvent& e : Drain(*run.web)) {
      const auto& element = e.AddedElement ? e.AddedElement : e.RemovedElement;
      out.push_back(e.Type() + " " + std::to_string(element->ID));
    }
    return out;
  };
  // Kept in a variable because making the list drains the queue; a second call would return
  // nothing.
  auto all_events = events(all);
  EXPECT_EQ(all_events, events(one));
  // Seven additions for d and its descendants and seven removals for c and its own. The two
  // removals that failed add no event.
  EXPECT_EQ(all_events.size(), 7u + 7u);
  // The tables hold for the new list: the first "x0" under "e" and the new
  // container's children are found by their paths.
  AppSession session = all.store.Read(0).value().Copy();
  EXPECT_EQ(session.GetElementByPath({"e", "x0"}).value().ID, 10u);
  EXPECT_EQ(session.GetElementByPath({"d", "in", "y1"}).value().Name, "y1");
  EXPECT_FALSE(session.GetElementByPath({"c"}));
}

TEST_F(ServiceTest, LabelUpdateKeepsAValueStoredMeanwhile) {
  EventSubscription web = Subscribe("web");
  // Plays a reload that read the element while its number was still 1. The client then stores 11,
  // and the label update arrives with the stale copy; writing back that whole copy would lose the
  // 11.
  AppSessionElement read_for_reload = Entry("0");
  ASSERT_TRUE(service_.UpdateElement(0, "app", Number("0", 11)));
  read_for_reload.Label = "Total";
  ASSERT_TRUE(service_.UpdateElementLabel(kServerClientID, read_for_reload));
  AppSessionElement stored = Entry("0");
  EXPECT_EQ(stored.Label, "Total");
  EXPECT_EQ(stored.NumberValue, 11);
  // The first event is the client's number update and the second the label update, which must
  // carry both the new label and the 11.
  auto events = Drain(web);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].UpdatedElement->Label, "Total");
  EXPECT_EQ(events[1].UpdatedElement->NumberValue, 11);

  // No entry has ID 50, so the store refuses the change and its error reaches the caller.
  read_for_reload.ID = 50;
  auto missing = service_.UpdateElementLabel(kServerClientID, read_for_reload);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "tool session element does not exist");
}

// Mixes updates, removals, a label change and a trigger from two sources, neither of them the
// subscriber, so all five must arrive in the order of the calls.
TEST_F(ServiceTest, EventsArriveInTheOrderOfTheChanges) {
  EventSubscription web = Subscribe("web");
  ASSERT_TRUE(service_.UpdateElement(0, "app", Number("0", 2)));
  ASSERT_TRUE(service_.RemoveElement(kServerClientID, Entry("1")));
  AppSessionElement h = Entry("2");
  h.Label = "H";
  ASSERT_TRUE(service_.UpdateElementLabel(kServerClientID, h));
  ASSERT_TRUE(service_.TriggerAction(0, "app", "4"));
  ASSERT_TRUE(service_.RemoveElement(kServerClientID, Entry("3")));
  EXPECT_THAT(Types(Drain(web)), ElementsAre("UpdatedElement", "RemovedElement", "UpdatedElement",
                                             "TriggeredActionElement", "RemovedElement"));
}

TEST_F(ServiceTest, ConcurrentChangesAreAnnouncedInTheOrderStored) {
  EventSubscription web = Subscribe("web");
  // Two writers, 50 updates each: the queue of 100 holds them all.
  auto writer = [&](double base) {
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(service_.UpdateElement(0, "app", Number("0", base + i)));
  };
  std::thread a(writer, 1000), b(writer, 2000);
  a.join();
  b.join();
  auto events = Drain(web);
  ASSERT_EQ(events.size(), 100u);
  // Writer a stores 1000 to 1049 and b 2000 to 2049, so a value below 2000 belongs to a. The two
  // may interleave freely, but each writer's values must rise; -1 lets the first of each pass.
  double last_a = -1, last_b = -1;
  for (const AppSessionEvent& e : events) {
    double v = *e.UpdatedElement->NumberValue;
    double& last = v < 2000 ? last_a : last_b;
    EXPECT_GT(v, last);
    last = v;
  }
  // Checks the order between the writers: the update stored last must also be the one announced
  // last. If storing and queuing were not under one lock, the final event could show a value
  // already replaced.
  EXPECT_EQ(events.back().UpdatedElement->NumberValue, Entry("0").NumberValue);
}

TEST_F(ServiceTest, SubscriberThatStopsReadingIsEndedNotWaitedFor) {
  EventSubscription slow = Subscribe("slow");
  EventSubscription web = Subscribe("web");
  // Updates 0 to 99 fill the slow subscriber's 100 places, and the 101st finds no room and ends
  // it. Draining web each time keeps that queue from filling too.
  for (int i = 0; i < 101; ++i) {
    ASSERT_TRUE(service_.UpdateElement(0, "app", Number("0", i)));
    Drain(web);
  }
  EXPECT_TRUE(slow.Events().closed());
  EXPECT_EQ(slow.Events().size(), kSubscriptionQueueSize);
  // The others are still served.
  ASSERT_TRUE(service_.UpdateElement(0, "app", Number("0", 500)));
  EXPECT_EQ(Drain(web).size(), 1u);
  // Closing kept the 100 queued events readable. With those taken, Receive returns empty at once
  // instead of waiting for more.
  EXPECT_EQ(Drain(slow).size(), kSubscriptionQueueSize);
  EXPECT_FALSE(slow.Events().Receive());  // ended
}

TEST_F(ServiceTest, SubscriptionEndsWithItsRequest) {
  std::stop_source request;
  auto sub = service_.Subscribe(request.get_token(), "0", "web");
  ASSERT_TRUE(sub);
  ASSERT_TRUE(service_.UpdateElement(0, "app", Number("0", 1)));
  // request_stop runs the callback on this thread, so the queue is already closed when it returns.
  // The update after it reaches no one, which leaves the single event from before.
  request.request_stop();
  EXPECT_TRUE(sub->Events().closed());
  ASSERT_TRUE(service_.UpdateElement(0, "app", Number("0", 2)));
  EXPECT_EQ(Drain(*sub).size(), 1u);

  {
    // Goes out of scope at once, and its destructor takes the entry out of the table. With web
    // ended as well, the next update finds no subscribers and logs that.
    EventSubscription dropped = Subscribe("other");
  }
  testing::LogCapture log;
  ASSERT_TRUE(service_.UpdateElement(0, "app", Number("0", 3)));
  EXPECT_THAT(log.Text(), HasSubstr("msg=\"no subscribers found for event\" type=UpdatedElement "
                                    "sourceClientID=app"));

  std::stop_source stopped;
  // Stop is requested before subscribing. Subscribe still succeeds, but the stop hook runs while
  // the handle is being built, so the queue comes back closed.
  stopped.request_stop();
  auto late = service_.Subscribe(stopped.get_token(), "0", "late");
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->Events().closed());
}

TEST_F(ServiceTest, CopiesShareTheTable) {
  // Copied before anyone subscribes, so the event can reach web only if both services use the same
  // table and not a copy of its contents.
  AppSessionService copy = service_;
  EventSubscription web = Subscribe("web");
  ASSERT_TRUE(copy.UpdateElement(0, "app", Number("0", 4)));
  EXPECT_EQ(Drain(web).size(), 1u);
}

}  // namespace
}  // namespace quorvel::appdevsession
