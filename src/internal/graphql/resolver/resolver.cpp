#include "internal/graphql/resolver/resolver.h"

#include <charconv>
#include <stop_token>
#include <thread>

#include "base/format.h"
#include "internal/graphql/resolver/conversion.h"

namespace quorvel::graphql::resolver {

namespace as = appdevsession;

base::Expected<uint64_t> ParseSessionID(const std::string& id) {
  uint64_t n = 0;
  const char* end = id.data() + id.size();
  bool digits = !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
  auto [p, ec] = std::from_chars(id.data(), end, n);
  if (digits && ec == std::errc::result_out_of_range) {
    return base::Fail(base::Format("strconv.ParseUint: parsing %q: value out of range", id));
  }
  if (!digits || ec != std::errc() || p != end) {
    return base::Fail(base::Format("strconv.ParseUint: parsing %q: invalid syntax", id));
  }
  return n;
}

namespace {

class queryResolver : public StubQueryResolver {
 public:
  explicit queryResolver(std::shared_ptr<Resolver> r) : r_(std::move(r)) {}

  Result<Ref<model::ToolSession>> ToolSession(const Context&, const std::string& id) override {
    auto n = ParseSessionID(id);
    if (!n) return base::Fail(n.error());
    auto session = r_->AppSessionsRepo.Read(*n);
    if (!session) return base::Fail(session.error());
    return r_->ToolSessionOf(*session);
  }

 private:
  std::shared_ptr<Resolver> r_;
};

Result<Ref<model::Element>> ElementResult(const as::AppSessionElementResult& result) {
  return result.Session.Read([&](const as::AppSession& session) {
    return AppSessionElementFromDomain(session, result.Element);
  });
}

class mutationResolver : public StubMutationResolver {
 public:
  explicit mutationResolver(std::shared_ptr<Resolver> r) : r_(std::move(r)) {}

  Result<Ref<model::Element>> ElementUpdate(const Context&, const std::string& toolSessionId,
                                            const std::string& clientId,
                                            const model::ElementInput& element) override {
    auto n = ParseSessionID(toolSessionId);
    if (!n) return base::Fail(n.error());
    as::AppSessionElementUpdate update{.ElementID = element.ElementID,
                                       .StringValue = element.TextValue,
                                       .NumberValue = element.NumberValue,
                                       .HTMLValue = element.HTMLValue,
                                       .SliderValue = element.SliderValue};
    auto result = r_->ToolSessionService.UpdateElement(*n, clientId, update);
    if (!result) return base::Fail(result.error());
    return ElementResult(*result);
  }

  Result<Ref<model::Element>> ElementTrigger(const Context&, const std::string& toolSessionId,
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

// What one subscription keeps alive: the stream the executor reads, the
// session subscription and the forwarder between them. The executor holds
// the stream through this record, so when it drops the stream (the
// subscription was stopped, completed or its connection closed) the
// forwarder is stopped and joined and the session subscription ends.
struct Forwarding {
  EventChannel out{1};
  std::stop_source stop;
  std::optional<std::stop_callback<std::function<void()>>> on_request_end;
  std::optional<as::EventSubscription> subscription;
  std::jthread forwarder;

  ~Forwarding() {
    stop.request_stop();
    if (forwarder.joinable()) forwarder.join();
    subscription.reset();
  }
};

// Converts each session event and hands it to the executor's stream, until
// the subscription ends; then closes the stream.
void Forward(Forwarding& f, as::LiveAppSession session, std::stop_token stop) {
  as::AppSessionEventQueue& events = f.subscription->Events();
  for (;;) {
    std::optional<as::AppSessionEvent> event = events.Receive(stop);
    if (!event) break;
    Ref<model::ToolSessionEvent> converted =
        session.Read([&](const as::AppSession& s) { return AppSessionEventFromDomain(s, *event); });
    if (!f.out.Send(std::move(converted), stop)) break;
  }
  f.out.Close();
}

class subscriptionResolver : public StubSubscriptionResolver {
 public:
  explicit subscriptionResolver(std::shared_ptr<Resolver> r) : r_(std::move(r)) {}

  Result<Stream<Ref<model::ToolSessionEvent>>> ToolSessionEvent(
      const Context& ctx, const std::string& toolSessionId, const std::string& clientId) override {
    auto n = ParseSessionID(toolSessionId);
    if (!n) return base::Fail(n.error());
    auto session = r_->AppSessionsRepo.Read(*n);
    if (!session) return base::Fail(session.error());
    auto f = std::make_shared<Forwarding>();
    if (ctx.stop().stop_possible()) {
      f->on_request_end.emplace(ctx.stop(), [stop = f->stop]() mutable { stop.request_stop(); });
    }
    auto subscription =
        r_->ToolSessionService.Subscribe(f->stop.get_token(), toolSessionId, clientId);
    if (!subscription) return base::Fail(subscription.error());
    f->subscription.emplace(std::move(*subscription));
    Forwarding* raw = f.get();
    f->forwarder =
        std::jthread([raw, live = *session](std::stop_token stop) { Forward(*raw, live, stop); });
    // The stream shares the record's lifetime.
    return Stream<Ref<model::ToolSessionEvent>>(f, &f->out);
  }

 private:
  std::shared_ptr<Resolver> r_;
};

}  // namespace

std::shared_ptr<model::ToolSession> Resolver::ToolSessionOf(const as::LiveAppSession& live) {
  return live.ReadCounted([&](const as::AppSession& session, uint64_t changes) {
    std::shared_ptr<const std::vector<Ref<model::Element>>> elements;
    {
      // Held while converting, so that aliases resolved at once wait for
      // one conversion instead of each making its own.
      std::lock_guard lock(converted_mu_);
      if (!converted_ || converted_changes_ != changes) {
        converted_ = std::make_shared<const std::vector<Ref<model::Element>>>(
            AppSessionElementsFromDomain(session));
        converted_changes_ = changes;
      }
      elements = converted_;
    }
    return AppSessionFromDomain(session, *elements);
  });
}

std::shared_ptr<MutationResolver> Resolver::Mutation() {
  return std::make_shared<mutationResolver>(shared_from_this());
}
std::shared_ptr<QueryResolver> Resolver::Query() {
  return std::make_shared<queryResolver>(shared_from_this());
}
std::shared_ptr<SubscriptionResolver> Resolver::Subscription() {
  return std::make_shared<subscriptionResolver>(shared_from_this());
}

}  // namespace quorvel::graphql::resolver
