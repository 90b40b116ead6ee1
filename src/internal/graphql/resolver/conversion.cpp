#include "internal/graphql/resolver/conversion.h"

#include <sys/random.h>

#include <cstdio>
#include <string>

#include "base/format.h"
#include "slog/slog.h"

namespace quorvel::graphql::resolver {

namespace as = appdevsession;

namespace {

std::shared_ptr<model::ElementGraphContext> EmptyContext() {
  return std::make_shared<model::ElementGraphContext>();
}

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

// The detailed form of a converted element, for the error of a parent that
// is not a container.
std::string Detailed(const model::Element& e) {
  return base::Format("&model.Element{ID:%q, Name:%q, Label:%q}", e.GetID(), e.GetName(),
                      e.GetLabel());
}

std::string SessionText(const as::AppSession& session) {
  std::string out =
      base::Format("AppSession{ID: %d, Name: %q, Elements: [", session.ID, session.Name);
  for (size_t i = 0; i < session.Elements.size(); ++i) {
    if (i > 0) out += ", ";
    out += session.Elements[i].String();
  }
  return out + "]}";
}

std::shared_ptr<model::ElementGraphContext> getGraphContext(const as::AppSession& session,
                                                            const as::AppSessionElement& element);

base::Expected<std::shared_ptr<model::ElementGraphParent>> getGraphParent(
    const as::AppSession& session, const as::AppSessionElement& parent) {
  if (parent.Type != "container") {
    slog::Debug("invalid parent type for graph parent", {{"session", SessionText(session)}});
    return base::Fail(base::Format("invalid parent type %s", parent.Type));
  }
  std::shared_ptr<model::Element> converted = AppSessionElementFromDomain(session, parent);
  auto container = std::dynamic_pointer_cast<model::Container>(converted);
  if (!container) {
    return base::Fail(
        base::Format("invalid parent %s", converted ? Detailed(*converted) : std::string("<nil>")));
  }
  auto graph_parent = std::make_shared<model::Container>();
  graph_parent->ID = container->ID;
  graph_parent->Name = container->Name;
  graph_parent->Label = container->Label;
  graph_parent->GraphContext = container->GraphContext;
  return graph_parent;
}

std::shared_ptr<model::ElementGraphContext> getGraphContext(const as::AppSession& session,
                                                            const as::AppSessionElement& element) {
  if (!element.ParentID) return EmptyContext();
  auto parent = session.GetElementByID(*element.ParentID);
  if (!parent) {
    slog::Info("could not get graph parent, returning empty context",
               {{"element", element.String()}});
    return EmptyContext();
  }
  auto graph_parent = getGraphParent(session, *parent);
  if (!graph_parent) {
    slog::Info("error getting graph parent, returning empty context",
               {{"element", element.String()}, {"error", graph_parent.error()}});
    return EmptyContext();
  }
  auto context = EmptyContext();
  context->Parent = std::move(*graph_parent);
  return context;
}

base::Expected<std::shared_ptr<model::Element>> Convert(const as::AppSession& session,
                                                        const as::AppSessionElement& element) {
  return getElementFromDomain(getGraphContext(session, element), element);
}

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

std::string NewClientID() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::shared_ptr<model::ToolSession> AppSessionFromDomain(const as::AppSession& session) {
  auto s = std::make_shared<model::ToolSession>();
  s->ID = std::to_string(session.ID);
  s->Name = session.Name;
  s->Title = session.Title;
  s->AllElements = AppSessionElementsFromDomain(session);
  s->IsActive = true;
  s->ClientID = NewClientID();
  return s;
}

std::vector<std::shared_ptr<model::Element>> AppSessionElementsFromDomain(
    const as::AppSession& session) {
  std::vector<std::shared_ptr<model::Element>> out;
  out.reserve(session.Elements.size());
  for (const as::AppSessionElement& e : session.Elements) {
    out.push_back(AppSessionElementFromDomain(session, e));
  }
  return out;
}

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
  if (event.UpdatedElement) {
    return ElementEvent<model::ToolSessionElementUpdated>(
        session, *event.UpdatedElement, "Cannot retrieve element update from domain");
  }
  if (event.TriggeredActionElement) {
    const as::AppSessionElement& element = *event.TriggeredActionElement;
    auto triggered = std::make_shared<model::ToolSessionActionTriggered>();
    triggered->Element = Make<model::Button>(element, getGraphContext(session, element));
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
  slog::Warn("Unsupported tool session event", {{"event", event.Type()}});
  return nullptr;
}

}  // namespace quorvel::graphql::resolver
