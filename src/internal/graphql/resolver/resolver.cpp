/*
 * Implements the root GraphQL resolvers on top of one live development session. Queries and
 * mutations parse the session ID, call the repository or the service, and turn what comes back
 * into API model objects; failures travel back as Result errors. A subscription instead builds a
 * record that drains the session's event queue into the stream the executor reads, on whichever
 * thread made the queue ready. The three resolver objects share one Resolver, which caches the
 * converted element list and the recently converted events so that many readers reuse one
 * conversion. Each cache has its own mutex, held during the conversion.
 */
#include "internal/graphql/resolver/resolver.h"

#include <atomic>
#include <charconv>
#include <functional>
#include <optional>
#include <stop_token>

#include "base/format.h"
#include "internal/graphql/resolver/conversion.h"

namespace quorvel::graphql::resolver {

namespace as = appdevsession;

namespace {

// The platform's operations are not carried out by the development session:
// each raises the fatal error "not implemented: Operation - field".

class queryResolver : public QueryResolver {
 public:
  explicit queryResolver(std::shared_ptr<Resolver> r) : r_(std::move(r)) {}

  // NotImplemented raises instead of returning, which is why these bodies need no return
  // statement.
  Result<Ref<model::Job>> Job(const gqlserver::Context&, const std::string&) override {
    NotImplemented("Job", "job");
  }
  Result<std::vector<Ref<model::Job>>> Jobs(const gqlserver::Context&) override {
    NotImplemented("Jobs", "jobs");
  }
  Result<std::vector<Ref<model::Job>>> JobsByTool(const gqlserver::Context&,
                                                  const std::string&) override {
    NotImplemented("JobsByTool", "jobsByTool");
  }
  Result<Ref<model::User>> Me(const gqlserver::Context&) override { NotImplemented("Me", "me"); }
  Result<Ref<model::OrganizationQueryResult>> Organization(
      const gqlserver::Context&, const std::optional<std::string>&) override {
    NotImplemented("Organization", "organization");
  }
  Result<Ref<model::OrganizationInvitationQueryResult>> OrganizationInvitation(
      const gqlserver::Context&, const std::string&) override {
    NotImplemented("OrganizationInvitation", "organizationInvitation");
  }
  Result<std::optional<std::vector<Ref<model::PublicTool>>>> PublicTools(
      const gqlserver::Context&) override {
    NotImplemented("PublicTools", "publicTools");
  }
  Result<Ref<model::Tool>> Tool(const gqlserver::Context&, const std::string&) override {
    NotImplemented("Tool", "tool");
  }
  Result<std::vector<Ref<model::Tool>>> Tools(const gqlserver::Context&) override {
    NotImplemented("Tools", "tools");
  }

  // An unparsable ID fails before the repository is asked. A parsable one need not equal the ID in
  // the answer: the tests query "7" on the in-memory repository and receive the session whose ID
  // is "0".
  Result<Ref<model::ToolSession>> ToolSession(const gqlserver::Context&,
                                              const std::string& id) override {
    auto n = ParseSessionID(id);
    if (!n) return base::Fail(n.error());
    auto session = r_->AppSessionsRepo.Read(*n);
    if (!session) return base::Fail(session.error());
    return r_->ToolSessionOf(*session);
  }

 private:
  std::shared_ptr<Resolver> r_;
};

// Converts the service's element inside a session read, because the graph context has to be looked
// up among the session's other elements. An element type the API lacks gives a null element, not
// an error.
Result<Ref<model::Element>> ElementResult(const as::AppSessionElementResult& result) {
  return result.Session.Read([&](const as::AppSession& session) {
    return AppSessionElementFromDomain(session, result.Element);
  });
}

class mutationResolver : public MutationResolver {
 public:
  explicit mutationResolver(std::shared_ptr<Resolver> r) : r_(std::move(r)) {}

  Result<Ref<model::BuildConfiguration>> BuildPush(const gqlserver::Context&, const model::Upload&,
                                                   const std::string&) override {
    NotImplemented("BuildPush", "buildPush");
  }
  Result<Ref<model::Element>> ElementSelectionUpdate(const gqlserver::Context&, const std::string&,
                                                     const model::ElementSelectInput&) override {
    NotImplemented("ElementSelectionUpdate", "elementSelectionUpdate");
  }
  Result<Ref<model::Job>> JobStart(const gqlserver::Context&, const std::string&,
                                   const model::ToolHashType&) override {
    NotImplemented("JobStart", "jobStart");
  }
  Result<Ref<model::StopJobPayload>> JobStop(const gqlserver::Context&,
                                             const std::string&) override {
    NotImplemented("JobStop", "jobStop");
  }
  Result<Ref<model::Element>> ListElementAdd(const gqlserver::Context&, const std::string&,
                                             const Ref<model::ListElementInput>&) override {
    NotImplemented("ListElementAdd", "listElementAdd");
  }
  Result<Ref<model::Element>> ListElementRemove(const gqlserver::Context&, const std::string&,
                                                const std::string&) override {
    NotImplemented("ListElementRemove", "listElementRemove");
  }
  Result<Ref<model::AppDeploy>> OrganizationAppDeploy(const gqlserver::Context&, const std::string&,
                                                      const std::string&,
                                                      const model::Upload&) override {
    NotImplemented("OrganizationAppDeploy", "organizationAppDeploy");
  }
  Result<Ref<model::Organization>> OrganizationCreate(const gqlserver::Context&,
                                                      const model::NewOrganization&) override {
    NotImplemented("OrganizationCreate", "organizationCreate");
  }
  Result<Ref<model::OrganizationInvitationAcceptResult>> OrganizationInvitationAccept(
      const gqlserver::Context&, const std::string&) override {
    NotImplemented("OrganizationInvitationAccept", "organizationInvitationAccept");
  }
  Result<Ref<model::OrganizationInvitationCreateResult>> OrganizationInvitationCreate(
      const gqlserver::Context&, const std::string&,
      const Ref<model::OrganizationInvitationInput>&) override {
    NotImplemented("OrganizationInvitationCreate", "organizationInvitationCreate");
  }
  Result<Ref<model::OrganizationRenameResult>> OrganizationRename(const gqlserver::Context&,
                                                                  const std::string&,
                                                                  const std::string&) override {
    NotImplemented("OrganizationRename", "organizationRename");
  }
  Result<Ref<model::Tool>> ToolCreate(const gqlserver::Context&, const model::NewTool&) override {
    NotImplemented("ToolCreate", "toolCreate");
  }
  Result<Ref<model::ToolDeleteResult>> ToolDelete(const gqlserver::Context&,
                                                  const std::string&) override {
    NotImplemented("ToolDelete", "toolDelete");
  }
  Result<Ref<model::Tool>> ToolPublish(const gqlserver::Context&, const std::string&) override {
    NotImplemented("ToolPublish", "toolPublish");
  }
  Result<Ref<model::ToolSession>> ToolSessionCreate(const gqlserver::Context&) override {
    NotImplemented("ToolSessionCreate", "toolSessionCreate");
  }
  Result<Ref<model::Tool>> ToolUnpublish(const gqlserver::Context&, const std::string&) override {
    NotImplemented("ToolUnpublish", "toolUnpublish");
  }

  // The client ID goes to the service along with the change, so that the client's own subscription
  // can leave it out: in the tests "me" changes element 0, "other" changes element 2, and the
  // first event "me" receives is the one for element 2.
  Result<Ref<model::Element>> ElementUpdate(const gqlserver::Context&,
                                            const std::string& toolSessionId,
                                            const std::string& clientId,
                                            const model::ElementInput& element) override {
    auto n = ParseSessionID(toolSessionId);
    if (!n) return base::Fail(n.error());
    // The API's TextValue is the session's StringValue; the other value fields keep their names.
    as::AppSessionElementUpdate update{.ElementID = element.ElementID,
                                       .StringValue = element.TextValue,
                                       .NumberValue = element.NumberValue,
                                       .HTMLValue = element.HTMLValue,
                                       .SliderValue = element.SliderValue};
    auto result = r_->ToolSessionService.UpdateElement(*n, clientId, update);
    if (!result) return base::Fail(result.error());
    return ElementResult(*result);
  }

  // The service decides whether the element can be triggered, and its error is passed on: in the
  // tests the action "3" comes back as a Button, while the text field "0" fails.
  Result<Ref<model::Element>> ElementTrigger(const gqlserver::Context&,
                                             const std::string& toolSessionId,
                                             const std::string& clientId,
                                             const std::string& actionElementId) override {
    auto n = ParseSessionID(toolSessionId);
    if (!n) return base::Fail(n.error());
    auto result = r_->ToolSessionService.TriggerAction(*n, clientId, actionElementId);
    if (!result) return base::Fail(result.error());
    return ElementResult(*result);
  }

 private:
  std::shared_ptr<Resolver> r_;
};

using EventChannel = base::Channel<Ref<model::ToolSessionEvent>>;

// What one subscription keeps alive: the session subscription and the stream
// the executor reads. No thread waits for the events: each is converted on
// the thread that sent it (the session's queue says when one is there) and
// handed to the stream, which in turn tells its reader. The executor holds
// the stream through this record, so when it drops the stream (the
// subscription was stopped, completed or its connection closed) the session
// subscription ends.
class Forwarding : public std::enable_shared_from_this<Forwarding> {
 public:
  // No subscription exists yet at this point: subscribing needs this record's stop token, so the
  // record comes first and Start hands the subscription over afterwards.
  Forwarding(std::shared_ptr<Resolver> r, as::LiveAppSession session)
      : r_(std::move(r)), session_(std::move(session)) {}
  ~Forwarding() {
    stop_.request_stop();
    subscription_.reset();
  }

  // The channel is a member of the record, so a pointer to it is valid only while the record lives
  // and has to travel together with shared ownership of the record.
  EventChannel& out() { return out_; }
  std::stop_source& stop() { return stop_; }
  // The callback holds its own copy of the stop source, which shares the stop state, so it never
  // touches the record itself. If the request has already ended, the callback runs at once, inside
  // this call.
  void OnRequestEnd(std::stop_token request) {
    on_request_end_.emplace(std::move(request), [stop = stop_]() mutable { stop.request_stop(); });
  }
  // The record must already be owned by a shared_ptr, since Arm takes a weak pointer to it. The
  // subscription is stored before arming because the pump reads its queue, possibly straight away.
  void Start(as::EventSubscription subscription) {
    subscription_.emplace(std::move(subscription));
    Arm();
  }

 private:
  // The queue's callback holds the record weakly. A strong pointer would form a cycle from record
  // to subscription to queue and back, and dropping the stream would no longer end anything. While
  // a pump runs, the locked pointer keeps the record alive.
  void Arm() {
    subscription_->Events().OnReady([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->Pump();
    });
  }

  // Moves what the session's queue holds to the stream. One thread pumps at
  // a time; a call meanwhile (the queue got an event, or was ready at once
  // when the pump asked again) makes that thread go round once more.
  void Pump() {
    // The counter holds the calls not yet answered by a round. If two more calls arrive during the
    // first round it stands at 3, and the subtractions return 3, 2 and 1, so the loop makes three
    // rounds and then stops. No wake-up is lost, and out_ has one sender at a time.
    if (pumps_.fetch_add(1) > 0) return;
    do {
      // Once the stream is closed, later events are neither converted nor sent, and the queue is
      // not armed again.
      if (!out_.closed()) Move();
    } while (pumps_.fetch_sub(1) > 1);
  }

  // Drains the queue, then either arms it for the next event or, once it is closed and empty,
  // closes the stream.
  void Move() {
    as::AppSessionEventQueue& events = subscription_->Events();
    for (;;) {
      while (std::optional<as::AppSessionEvent> event = events.TryReceive()) {
        Ref<model::ToolSessionEvent> converted = r_->EventOf(session_, *event);
        if (!out_.TrySend(std::move(converted))) {
          // The reader does not keep up: the subscription ends, as the
          // session ends one whose queue is full.
          out_.Close();
          // The subscription was made with this source's token, so the request reaches the session
          // side too. Returning without arming means no further wake-up is asked for.
          stop_.request_stop();
          return;
        }
      }
      // An event that slips in between the last empty TryReceive and this call makes the queue
      // ready at once; the nested Pump then only raises the counter, and the outer loop goes round
      // again.
      if (!events.closed()) return Arm();
      // The queue may have received an event and been closed just after TryReceive found it empty.
      // Closing the stream only at size zero lets the outer loop deliver such an event first.
      if (events.size() == 0) return out_.Close();
    }
  }

  std::shared_ptr<Resolver> r_;
  as::LiveAppSession session_;
  EventChannel out_{as::kSubscriptionQueueSize};
  // Stopped from three places: the end of the request, a full stream and the destructor. Repeated
  // requests are harmless, as only the first has an effect.
  std::stop_source stop_;
  // Kept as a member because destroying a stop_callback deregisters it; a local one would stop
  // listening as soon as OnRequestEnd returned.
  std::optional<std::stop_callback<std::function<void()>>> on_request_end_;
  std::optional<as::EventSubscription> subscription_;
  std::atomic<int> pumps_{0};
};

class subscriptionResolver : public SubscriptionResolver {
 public:
  explicit subscriptionResolver(std::shared_ptr<Resolver> r) : r_(std::move(r)) {}

  Result<gqlserver::Stream<Ref<model::BuildEvent>>> BuildEvents(
      const gqlserver::Context&, const std::string&, const std::optional<std::string>&) override {
    NotImplemented("BuildEvents", "buildEvents");
  }
  Result<gqlserver::Stream<Ref<model::BuildEvent>>> DeployEvents(const gqlserver::Context&,
                                                                 const std::string&) override {
    NotImplemented("DeployEvents", "deployEvents");
  }
  Result<gqlserver::Stream<Ref<model::LogMessage>>> Logs(const gqlserver::Context&,
                                                         const std::string&) override {
    NotImplemented("Logs", "logs");
  }

  Result<gqlserver::Stream<Ref<model::ToolSessionEvent>>> ToolSessionEvent(
      const gqlserver::Context& ctx, const std::string& toolSessionId,
      const std::string& clientId) override {
    auto n = ParseSessionID(toolSessionId);
    if (!n) return base::Fail(n.error());
    auto session = r_->AppSessionsRepo.Read(*n);
    if (!session) return base::Fail(session.error());
    auto f = std::make_shared<Forwarding>(r_, *session);
    // Linked before subscribing, so a request that has already ended hands Subscribe a token that
    // is already stopped.
    if (ctx.stop().stop_possible()) f->OnRequestEnd(ctx.stop());
    auto subscription =
        r_->ToolSessionService.Subscribe(f->stop().get_token(), toolSessionId, clientId);
    // On failure the record's last reference goes away here, which also removes the link to the
    // request.
    if (!subscription) return base::Fail(subscription.error());
    // Events queued between Subscribe and this call are not lost: they wait in the session's
    // queue, which is then ready as soon as it is armed.
    f->Start(std::move(*subscription));
    // The stream shares the record's lifetime.
    return gqlserver::Stream<Ref<model::ToolSessionEvent>>(f, &f->out());
  }

 private:
  std::shared_ptr<Resolver> r_;
};

}  // namespace

// The session and its change count come from the same read, so the cached list is filed under the
// state it was made from. The count is the only key, which relies on this resolver serving a
// single session.
std::shared_ptr<model::ToolSession> Resolver::ToolSessionOf(const as::LiveAppSession& live) {
  return live.ReadCounted([&](const as::AppSession& session, uint64_t changes) {
    std::shared_ptr<const std::vector<Ref<model::Element>>> elements;
    {
      // Held while converting, so that aliases resolved at once wait for
      // one conversion instead of each making its own.
      std::lock_guard lock(converted_mu_);
      // The null check matters for a session with no changes yet: its count of 0 equals the
      // initial converted_changes_, and the count alone would pass an unfilled cache as current.
      if (!converted_ || converted_changes_ != changes) {
        converted_ = std::make_shared<const std::vector<Ref<model::Element>>>(
            AppSessionElementsFromDomain(session));
        converted_changes_ = changes;
      }
      // Taking a reference under the lock keeps this list alive even if another reader replaces
      // converted_ right afterwards.
      elements = converted_;
    }
    // Built outside the lock: the record and its client ID are new for every caller, and only the
    // element list is shared.
    return AppSessionFromDomain(session, gqlserver::SharedList<model::Element>(elements));
  });
}

// shared_from_this needs a Resolver owned by a shared_ptr and throws otherwise. The returned
// object then keeps the Resolver alive.
std::shared_ptr<MutationResolver> Resolver::Mutation() {
  return std::make_shared<mutationResolver>(shared_from_this());
}
std::shared_ptr<QueryResolver> Resolver::Query() {
  return std::make_shared<queryResolver>(shared_from_this());
}
// The session is read while events_mu_ is held, so this must not be called from code that holds
// events_mu_ already.
std::shared_ptr<model::ToolSessionEvent> Resolver::EventOf(const as::LiveAppSession& live,
                                                           const as::AppSessionEvent& event) {
  // The shared element copy identifies the event: subscribers receive separate event values that
  // point to the same copy.
  std::shared_ptr<const void> key = event.UpdatedElement           ? event.UpdatedElement
                                    : event.TriggeredActionElement ? event.TriggeredActionElement
                                    : event.AddedElement           ? event.AddedElement
                                                                   : event.RemovedElement;
  auto convert = [&] {
    return live.Read([&](const as::AppSession& s) { return AppSessionEventFromDomain(s, event); });
  };
  // Without an element there is nothing to recognise the event by, so it bypasses the cache.
  if (!key) return convert();
  // Held while converting, so that the subscribers of one event meet one
  // conversion.
  std::lock_guard lock(events_mu_);
  for (const ConvertedEvent& c : events_) {
    // Neither pointer ordering before the other means both share one control block. Unlike a raw
    // address, this cannot match a later element by accident, since the slot's weak pointer keeps
    // the old control block from being reused.
    if (c.event.owner_before(key) || key.owner_before(c.event)) continue;
    // The cache does not keep conversions alive. If every holder has let go, the search continues,
    // because a newer slot may hold a later conversion of the same event.
    if (auto converted = c.converted.lock()) return converted;
  }
  std::shared_ptr<model::ToolSessionEvent> converted = convert();
  events_[next_event_] = ConvertedEvent{key, converted};
  // The slots form a ring of 16: after slot 15 the index returns to 0, so the seventeenth stored
  // conversion replaces the first.
  next_event_ = (next_event_ + 1) % events_.size();
  return converted;
}

std::shared_ptr<SubscriptionResolver> Resolver::Subscription() {
  return std::make_shared<subscriptionResolver>(shared_from_this());
}

}  // namespace quorvel::graphql::resolver
