// A resolver root for tests and benchmarks that stands in for the
// development session: one live session in memory, the session operations
// carried out as the session does, the rest the stubs, and hooks that replace
// any operation.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/graphql/recording_resolvers.h"
#include "internal/graphql/resolvers.h"
#include "internal/graphql/session_id.h"

namespace quorvel::graphql::testing {

class TestRoot : public ResolverRoot, public std::enable_shared_from_this<TestRoot> {
 public:
  // The live session; none until it is created.
  std::shared_ptr<model::ToolSession> session;
  // Replaces the operation of that name; gives a value of its result type.
  std::map<std::string, std::function<Result<gqlserver::AnyValue>(const gqlserver::Context&)>,
           std::less<>>
      hooks;

  std::shared_ptr<MutationResolver> Mutation() override;
  std::shared_ptr<QueryResolver> Query() override;
  std::shared_ptr<SubscriptionResolver> Subscription() override;

  // The operations called, as "Name(arg,arg)", in order.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  template <typename T, typename Stub>
  Result<T> Call(const gqlserver::Context& ctx, std::string_view op, std::string args,
                 Stub&& stub) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::string(op) + "(" + args + ")");
    }
    auto hook = hooks.find(op);
    if (hook == hooks.end()) return stub();
    Result<gqlserver::AnyValue> r = hook->second(ctx);
    if (!r) return base::Fail(r.error());
    return std::any_cast<T>(*r);
  }

  // The session as the session store gives it: the ID must be a session ID,
  // and the store ignores its value.
  Result<std::shared_ptr<model::ToolSession>> ReadSession(const std::string& id) const {
    BASE_TRY(ParseSessionID(id));
    if (!session) return base::Fail("session not created yet");
    return session;
  }

  std::shared_ptr<model::Element> FindElement(const std::string& id) const {
    for (const auto& e : session->AllElements) {
      if (e && e->GetID() == id) return e;
    }
    return nullptr;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// The session operations are carried out here; every other operation is
// recorded and answered by its hook or its stub (recording_resolvers.h).
class TestQuery : public RecordingQueryResolver<TestRoot> {
 public:
  using RecordingQueryResolver::RecordingQueryResolver;
  Result<Ref<model::ToolSession>> ToolSession(const gqlserver::Context& ctx,
                                              const std::string& id) override {
    return r_->Call<Ref<model::ToolSession>>(ctx, "ToolSession", id,
                                             [&] { return r_->ReadSession(id); });
  }
};

class TestMutation : public RecordingMutationResolver<TestRoot> {
 public:
  using RecordingMutationResolver::RecordingMutationResolver;
  // The session's element operations: the element named by the input gets
  // the value given; a text value goes to a text field, a number to a
  // number field, and so on.
  Result<Ref<model::Element>> ElementUpdate(const gqlserver::Context& ctx,
                                            const std::string& session, const std::string& client,
                                            const model::ElementInput& in) override {
    return r_->Call<Ref<model::Element>>(
        ctx, "ElementUpdate", session + "," + client + "," + in.ElementID,
        [&]() -> Result<Ref<model::Element>> {
          BASE_TRY(r_->ReadSession(session));
          auto e = r_->FindElement(in.ElementID);
          if (!e) return base::Fail("element not found");
          if (auto* t = dynamic_cast<model::TextField*>(e.get()); t && in.TextValue) {
            t->Value = *in.TextValue;
          } else if (auto* n = dynamic_cast<model::NumberField*>(e.get()); n && in.NumberValue) {
            n->Value = *in.NumberValue;
          } else if (auto* s = dynamic_cast<model::SliderElement*>(e.get()); s && in.SliderValue) {
            s->Value = *in.SliderValue;
          } else {
            return base::Fail("element type does not match the value");
          }
          return e;
        });
  }
  Result<Ref<model::Element>> ElementTrigger(const gqlserver::Context& ctx,
                                             const std::string& session, const std::string& client,
                                             const std::string& action) override {
    return r_->Call<Ref<model::Element>>(ctx, "ElementTrigger",
                                         session + "," + client + "," + action,
                                         [&]() -> Result<Ref<model::Element>> {
                                           BASE_TRY(r_->ReadSession(session));
                                           auto e = r_->FindElement(action);
                                           if (!e) return base::Fail("element not found");
                                           return e;
                                         });
  }
};

class TestSubscription : public RecordingSubscriptionResolver<TestRoot> {
 public:
  using RecordingSubscriptionResolver::RecordingSubscriptionResolver;
  // Recorded by the build alone.
  Result<gqlserver::Stream<Ref<model::BuildEvent>>> BuildEvents(
      const gqlserver::Context& ctx, const std::string& id,
      const std::optional<std::string>& path) override {
    return r_->Call<gqlserver::Stream<Ref<model::BuildEvent>>>(ctx, "BuildEvents", id, [&] {
      return StubSubscriptionResolver::BuildEvents(ctx, id, path);
    });
  }
  Result<gqlserver::Stream<Ref<model::ToolSessionEvent>>> ToolSessionEvent(
      const gqlserver::Context& ctx, const std::string& session,
      const std::string& client) override {
    return r_->Call<gqlserver::Stream<Ref<model::ToolSessionEvent>>>(
        ctx, "ToolSessionEvent", session + "," + client,
        [&]() -> Result<gqlserver::Stream<Ref<model::ToolSessionEvent>>> {
          BASE_TRY(r_->ReadSession(session));
          return std::make_shared<base::Channel<Ref<model::ToolSessionEvent>>>(1);
        });
  }
};

inline std::shared_ptr<MutationResolver> TestRoot::Mutation() {
  return std::make_shared<TestMutation>(shared_from_this());
}
inline std::shared_ptr<QueryResolver> TestRoot::Query() {
  return std::make_shared<TestQuery>(shared_from_this());
}
inline std::shared_ptr<SubscriptionResolver> TestRoot::Subscription() {
  return std::make_shared<TestSubscription>(shared_from_this());
}

}  // namespace quorvel::graphql::testing
