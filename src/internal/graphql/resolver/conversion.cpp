/*
 * Turns sessions, elements and session events of appdevsession into the records of the GraphQL
 * model. Each element's graph context, the chain of containers above it, is built first, and then
 * the element's Type text picks the record. A GraphParents map carries finished parent records
 * from one element to the next while a whole session is converted; single elements and events
 * start with an empty map. Failures stay local: a bad parent leaves an empty context, and an
 * element that cannot be converted becomes a null reference and a logged error.
 */
#include "internal/graphql/resolver/conversion.h"

#include <sys/random.h>

#include <cstdio>
#include <string>
#include <unordered_map>

#include "base/format.h"
#include "slog/slog.h"

namespace quorvel::graphql::resolver {

namespace as = appdevsession;

namespace {

// Makes a new object on each call, because ContextUnder writes a Parent into the one it gets; a
// shared one would hand that parent to unrelated elements.
std::shared_ptr<model::ElementGraphContext> EmptyContext() {
  return std::make_shared<model::ElementGraphContext>();
}

// Fills the four fields common to all elements and leaves the rest of T at its defaults. It does
// not look at element.Type; choosing T is the caller's part.
template <typename T>
std::shared_ptr<T> Make(const as::AppSessionElement& element,
                        std::shared_ptr<model::ElementGraphContext> context) {
  auto e = std::make_shared<T>();
  e->ID = std::to_string(element.ID);
  e->Name = element.Name;
  e->Label = element.Label;
  e->GraphContext = std::move(context);
  return e;
}

// Maps the Type text to a record type. A value that the element lacks becomes 0 or an empty text,
// so a slider without its three numbers reads 0, 0, 0. A Type outside the six tested here is an
// error, which the callers log.
base::Expected<std::shared_ptr<model::Element>> getElementFromDomain(
    std::shared_ptr<model::ElementGraphContext> context, const as::AppSessionElement& element) {
  const std::string& type = element.Type;
  if (type == "slider") {
    auto e = Make<model::SliderElement>(element, std::move(context));
    e->Value = element.SliderValue.value_or(0);
    e->MinValue = element.SliderMinValue.value_or(0);
    e->MaxValue = element.SliderMaxValue.value_or(0);
    return e;
  }
  if (type == "string") {
    auto e = Make<model::TextField>(element, std::move(context));
    e->Value = element.StringValue.value_or("");
    return e;
  }
  // The button's Value stays empty, as nothing from the element is copied into it.
  if (type == "action") return Make<model::Button>(element, std::move(context));
  if (type == "number") {
    auto e = Make<model::NumberField>(element, std::move(context));
    e->Value = element.NumberValue.value_or(0);
    return e;
  }
  if (type == "container") return Make<model::Container>(element, std::move(context));
  if (type == "html") {
    auto e = Make<model::HTMLElement>(element, std::move(context));
    e->HTML = element.HTMLValue.value_or("");
    return e;
  }
  slog::Debug("Invalid element type", {{"type", type}});
  return base::Fail(base::Format("invalid element type %s", type));
}

// A text for the log only; a session without elements ends in "Elements: []}".
std::string SessionText(const as::AppSession& session) {
  std::string out =
      base::Format("AppSession{ID: %d, Name: %q, Elements: [", session.ID, session.Name);
  for (size_t i = 0; i < session.Elements.size(); ++i) {
    if (i > 0) out += ", ";
    out += session.Elements[i].String();
  }
  return out + "]}";
}

// The graph parents made for one conversion, by the parent's ID: the
// elements under one container share its parent record, and each record is
// made once however deep it stands, so converting a whole session is linear.
using GraphParents =
    std::unordered_map<uint64_t, base::Expected<std::shared_ptr<model::ElementGraphParent>>>;

// The context of an element whose parent entry is parent, made already.
std::shared_ptr<model::ElementGraphContext> ContextUnder(const as::AppSessionElement& element,
                                                         const as::AppSessionElement& parent,
                                                         const GraphParents& made) {
  auto it = made.find(parent.ID);
  if (it == made.end()) return EmptyContext();  // only where parents form a loop
  // The parent was seen before and refused. Each child logs this again, but the parent itself is
  // not examined twice.
  if (!it->second) {
    slog::Info("error getting graph parent, returning empty context",
               {{"element", element.String()}, {"error", it->second.error()}});
    return EmptyContext();
  }
  auto context = EmptyContext();
  context->Parent = *it->second;
  return context;
}

// The parent entry that an element's ParentID names, or null (logged).
const as::AppSessionElement* FindParent(const as::AppSession& session,
                                        const as::AppSessionElement& element) {
  // Reads ParentID without a test, so callers must first make sure that it is set.
  const as::AppSessionElement* parent = session.FindByID(*element.ParentID);
  if (parent == nullptr) {
    slog::Info("could not get graph parent, returning empty context",
               {{"element", element.String()}});
  }
  return parent;
}

// The graph context of an element. The parents above it that are not made
// yet are made first, from the top down, each from its own parent's record.
// No recursion: a session may nest a thousand levels.
std::shared_ptr<model::ElementGraphContext> getGraphContext(const as::AppSession& session,
                                                            const as::AppSessionElement& element,
                                                            GraphParents& made) {
  if (!element.ParentID) return EmptyContext();
  const as::AppSessionElement* parent = FindParent(session, element);
  if (parent == nullptr) return EmptyContext();
  // Nearest first; bounded by the list's length, since a parent always has
  // a smaller ID than its child.
  std::vector<const as::AppSessionElement*> pending;
  // Climbs until a parent is already made, has no parent of its own, or cannot be found. For a
  // text 3 in container 2 in container 1, with nothing made yet, pending becomes 2, 1.
  for (const as::AppSessionElement* p = parent;
       p != nullptr && !made.contains(p->ID) && pending.size() <= session.Elements.size();) {
    pending.push_back(p);
    p = p->ParentID ? session.FindByID(*p->ParentID) : nullptr;
  }
  // Walks the list backwards so that each record finds the one above it in made: in the example 1
  // is made first, then 2 with 1 as its Parent, and the text 3 gets 2.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    const as::AppSessionElement& p = **it;
    if (p.Type != "container") {
      slog::Debug("invalid parent type for graph parent", {{"session", SessionText(session)}});
      // The refusal is stored under the parent's ID, so later children of the same element meet it
      // in ContextUnder instead of building the parent again.
      made.emplace(p.ID, base::Fail(base::Format("invalid parent type %s", p.Type)));
      continue;
    }
    auto graph_parent = std::make_shared<model::Container>();
    graph_parent->ID = std::to_string(p.ID);
    graph_parent->Name = p.Name;
    graph_parent->Label = p.Label;
    // Stays in place when the container is at the top or its own parent is not found, so
    // GraphContext is never null.
    graph_parent->GraphContext = EmptyContext();
    if (p.ParentID) {
      if (const as::AppSessionElement* above = FindParent(session, p)) {
        graph_parent->GraphContext = ContextUnder(p, *above, made);
      }
    }
    // emplace keeps an entry that is already there, so an ID met twice in pending retains its
    // first record.
    made.emplace(p.ID, std::shared_ptr<model::ElementGraphParent>(std::move(graph_parent)));
  }
  return ContextUnder(element, *parent, made);
}

// The map is keyed by element ID alone, so made must not be carried over from one session to
// another.
base::Expected<std::shared_ptr<model::Element>> Convert(const as::AppSession& session,
                                                        const as::AppSessionElement& element,
                                                        GraphParents& made) {
  return getElementFromDomain(getGraphContext(session, element, made), element);
}

// For a single element: the parents are built for this call and live on only through the returned
// record's context.
base::Expected<std::shared_ptr<model::Element>> Convert(const as::AppSession& session,
                                                        const as::AppSessionElement& element) {
  GraphParents made;
  return Convert(session, element, made);
}

// Builds an event whose record has an Element member. When the conversion fails the event is still
// returned, with Element left null and the failure text logged, so the subscriber learns that
// something happened.
template <typename Event>
std::shared_ptr<model::ToolSessionEvent> ElementEvent(const as::AppSession& session,
                                                      const as::AppSessionElement& element,
                                                      std::string_view failure) {
  auto event = std::make_shared<Event>();
  auto converted = Convert(session, element);
  if (converted) {
    event->Element = std::move(*converted);
  } else {
    slog::Error(failure, {{"error", converted.error()}});
  }
  return event;
}

}  // namespace

// Builds a random UUID of version 4 in its usual text form of 36 characters.
std::string NewClientID() {
  unsigned char b[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, or fail when interrupted; the loop goes on
  // from the bytes it has until all 16 are filled.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  // Sets the upper four bits to the version, 4: 0xff becomes 0x4f.
  b[6] = (b[6] & 0x0f) | 0x40;
  // Sets the top two bits to binary 10, the UUID variant: 0xff becomes 0xbf, so the first digit of
  // the fourth group is 8, 9, a or b.
  b[8] = (b[8] & 0x3f) | 0x80;
  // Room for 32 hex digits, 4 hyphens and the closing zero.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::shared_ptr<model::ToolSession> AppSessionFromDomain(const as::AppSession& session) {
  return AppSessionFromDomain(session, AppSessionElementsFromDomain(session));
}

// Takes elements that are converted already, so the caller answers for their belonging to this
// session. Each call gives a new ClientID: converting the same session twice yields two records
// that differ in it.
std::shared_ptr<model::ToolSession> AppSessionFromDomain(
    const as::AppSession& session, gqlserver::SharedList<model::Element> elements) {
  auto s = std::make_shared<model::ToolSession>();
  s->ID = std::to_string(session.ID);
  s->Name = session.Name;
  s->Title = session.Title;
  s->AllElements = std::move(elements);
  s->IsActive = true;
  s->ClientID = NewClientID();
  return s;
}

std::vector<std::shared_ptr<model::Element>> AppSessionElementsFromDomain(
    const as::AppSession& session) {
  std::vector<std::shared_ptr<model::Element>> out;
  out.reserve(session.Elements.size());
  // One map for the whole loop, which is what lets elements under the same container share its
  // parent record.
  GraphParents made;
  for (const as::AppSessionElement& e : session.Elements) {
    auto converted = Convert(session, e, made);
    if (!converted) {
      slog::Error("could not convert session element", {{"error", converted.error()}});
      // The null keeps the positions: the element at index i of the session is at index i of the
      // result, converted or not.
      out.push_back(nullptr);
      continue;
    }
    out.push_back(std::move(*converted));
  }
  return out;
}

// Returns null when the element's type is not known, so callers must check the result.
std::shared_ptr<model::Element> AppSessionElementFromDomain(const as::AppSession& session,
                                                            const as::AppSessionElement& element) {
  auto converted = Convert(session, element);
  if (!converted) {
    slog::Error("could not convert session element", {{"error", converted.error()}});
    return nullptr;
  }
  return std::move(*converted);
}

std::shared_ptr<model::ToolSessionEvent> AppSessionEventFromDomain(
    const as::AppSession& session, const as::AppSessionEvent& event) {
  // The first member that is set decides, in the order updated, triggered, added, removed; an
  // event with several of them set yields one record only.
  if (event.UpdatedElement) {
    return ElementEvent<model::ToolSessionElementUpdated>(
        session, *event.UpdatedElement, "Cannot retrieve element update from domain");
  }
  if (event.TriggeredActionElement) {
    const as::AppSessionElement& element = *event.TriggeredActionElement;
    auto triggered = std::make_shared<model::ToolSessionActionTriggered>();
    GraphParents made;
    // Made as a Button directly, without a look at the element's Type, since the event's member
    // accepts only a Button; this path therefore has no conversion error to handle.
    triggered->Element = Make<model::Button>(element, getGraphContext(session, element, made));
    return triggered;
  }
  if (event.AddedElement) {
    return ElementEvent<model::ToolSessionElementAdded>(
        session, *event.AddedElement, "Cannot retrieve element added from domain");
  }
  if (event.RemovedElement) {
    return ElementEvent<model::ToolSessionElementRemoved>(
        session, *event.RemovedElement, "Cannot retrieve element removed from domain");
  }
  // Reached when none of the four members is set; the caller gets null in place of an event.
  slog::Warn("Unsupported tool session event", {{"event", event.Type()}});
  return nullptr;
}

}  // namespace quorvel::graphql::resolver
