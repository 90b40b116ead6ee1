// A resolver root for tests and benchmarks that stands in for the
// development session: one live session in memory, the session operations
// carried out as the session does, the rest the stubs, and hooks that replace
// any operation.
#pragma once

#include <any>
#include <charconv>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/graphql/resolvers.h"

namespace quorvel::graphql::testing {

class TestRoot : public ResolverRoot, public std::enable_shared_from_this<TestRoot> {
 public:
  // The live session; none until it is created.
  std::shared_ptr<model::ToolSession> session;
  // Replaces the operation of that name; gives a value of its result type.
  std::map<std::string, std::function<Result<std::any>(const Context&)>, std::less<>> hooks;

  std::shared_ptr<MutationResolver> Mutation() override;
  std::shared_ptr<QueryResolver> Query() override;
  std::shared_ptr<SubscriptionResolver> Subscription() override;

  // The operations called, as "Name(arg,arg)", in order.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  template <typename T, typename Stub>
  Result<T> Call(const Context& ctx, std::string_view op, std::string args, Stub&& stub) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::string(op) + "(" + args + ")");
    }
    auto hook = hooks.find(op);
    if (hook == hooks.end()) return stub();
    Result<std::any> r = hook->second(ctx);
    if (!r) return base::Fail(r.error());
    return std::any_cast<T>(*r);
  }

  // The session as the session store gives it: the ID must be an unsigned
  // decimal number, and the store ignores its value.
  Result<std::shared_ptr<model::ToolSession>> ReadSession(const std::string& id) const {
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    if (ec != std::errc() || p != id.data() + id.size() || id.empty()) {
      return base::Fail("parsing " + base::Quote(id) + ": invalid syntax");
    }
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

class TestQuery : public StubQueryResolver {
 public:
  explicit TestQuery(std::shared_ptr<TestRoot> r) : r_(std::move(r)) {}
#define QV_CALL(T, Op, args, ...) \
  r_->Call<T>(ctx, #Op, args, [&] { return StubQueryResolver::Op(ctx, ##__VA_ARGS__); })
  Result<Ref<model::Job>> Job(const Context& ctx, const std::string& id) override {
    return QV_CALL(Ref<model::Job>, Job, id, id);
  }
  Result<std::vector<Ref<model::Job>>> Jobs(const Context& ctx) override {
    return QV_CALL(std::vector<Ref<model::Job>>, Jobs, "");
  }
  Result<std::vector<Ref<model::Job>>> JobsByTool(const Context& ctx,
                                                  const std::string& id) override {
    return QV_CALL(std::vector<Ref<model::Job>>, JobsByTool, id, id);
  }
  Result<Ref<model::User>> Me(const Context& ctx) override {
    return QV_CALL(Ref<model::User>, Me, "");
  }
  Result<Ref<model::OrganizationQueryResult>> Organization(
      const Context& ctx, const std::optional<std::string>& slug) override {
    return QV_CALL(Ref<model::OrganizationQueryResult>, Organization, slug.value_or("<nil>"), slug);
  }
  Result<Ref<model::OrganizationInvitationQueryResult>> OrganizationInvitation(
      const Context& ctx, const std::string& id) override {
    return QV_CALL(Ref<model::OrganizationInvitationQueryResult>, OrganizationInvitation, id, id);
  }
  Result<std::optional<std::vector<Ref<model::PublicTool>>>> PublicTools(
      const Context& ctx) override {
    return QV_CALL(std::optional<std::vector<Ref<model::PublicTool>>>, PublicTools, "");
  }
  Result<Ref<model::Tool>> Tool(const Context& ctx, const std::string& id) override {
    return QV_CALL(Ref<model::Tool>, Tool, id, id);
  }
  Result<std::vector<Ref<model::Tool>>> Tools(const Context& ctx) override {
    return QV_CALL(std::vector<Ref<model::Tool>>, Tools, "");
  }
#undef QV_CALL
  Result<Ref<model::ToolSession>> ToolSession(const Context& ctx, const std::string& id) override {
    return r_->Call<Ref<model::ToolSession>>(ctx, "ToolSession", id,
                                             [&] { return r_->ReadSession(id); });
  }

 private:
  std::shared_ptr<TestRoot> r_;
};

class TestMutation : public StubMutationResolver {
 public:
  explicit TestMutation(std::shared_ptr<TestRoot> r) : r_(std::move(r)) {}
#define QV_CALL(T, Op, args, ...) \
  r_->Call<T>(ctx, #Op, args, [&] { return StubMutationResolver::Op(ctx, ##__VA_ARGS__); })
  Result<Ref<model::BuildConfiguration>> BuildPush(const Context& ctx, const Upload& file,
                                                   const std::string& id) override {
    return QV_CALL(Ref<model::BuildConfiguration>, BuildPush, file.file_name + "," + id, file, id);
  }
  Result<Ref<model::Element>> ElementSelectionUpdate(const Context& ctx, const std::string& client,
                                                     const model::ElementSelectInput& in) override {
    return QV_CALL(Ref<model::Element>, ElementSelectionUpdate,
                   client + "," + in.SelectElementID + "," + in.SelectedOptionID, client, in);
  }
  Result<Ref<model::Job>> JobStart(const Context& ctx, const std::string& hash,
                                   const model::ToolHashType& type) override {
    return QV_CALL(Ref<model::Job>, JobStart, hash + "," + type.String(), hash, type);
  }
  Result<Ref<model::StopJobPayload>> JobStop(const Context& ctx, const std::string& id) override {
    return QV_CALL(Ref<model::StopJobPayload>, JobStop, id, id);
  }
  Result<Ref<model::Element>> ListElementAdd(const Context& ctx, const std::string& client,
                                             const Ref<model::ListElementInput>& in) override {
    return QV_CALL(Ref<model::Element>, ListElementAdd,
                   client + "," + (in ? in->ListElementID : "<nil>"), client, in);
  }
  Result<Ref<model::Element>> ListElementRemove(const Context& ctx, const std::string& client,
                                                const std::string& item) override {
    return QV_CALL(Ref<model::Element>, ListElementRemove, client + "," + item, client, item);
  }
  Result<Ref<model::AppDeploy>> OrganizationAppDeploy(const Context& ctx, const std::string& app,
                                                      const std::string& org,
                                                      const Upload& archive) override {
    return QV_CALL(Ref<model::AppDeploy>, OrganizationAppDeploy, app + "," + org, app, org,
                   archive);
  }
  Result<Ref<model::Organization>> OrganizationCreate(const Context& ctx,
                                                      const model::NewOrganization& in) override {
    return QV_CALL(Ref<model::Organization>, OrganizationCreate, in.Name, in);
  }
  Result<Ref<model::OrganizationInvitationAcceptResult>> OrganizationInvitationAccept(
      const Context& ctx, const std::string& id) override {
    return QV_CALL(Ref<model::OrganizationInvitationAcceptResult>, OrganizationInvitationAccept, id,
                   id);
  }
  Result<Ref<model::OrganizationInvitationCreateResult>> OrganizationInvitationCreate(
      const Context& ctx, const std::string& org,
      const Ref<model::OrganizationInvitationInput>& in) override {
    return QV_CALL(Ref<model::OrganizationInvitationCreateResult>, OrganizationInvitationCreate,
                   org + "," + (in ? in->Role.String() + "," + in->Email : "<nil>"), org, in);
  }
  Result<Ref<model::OrganizationRenameResult>> OrganizationRename(
      const Context& ctx, const std::string& org, const std::string& name) override {
    return QV_CALL(Ref<model::OrganizationRenameResult>, OrganizationRename, org + "," + name, org,
                   name);
  }
  Result<Ref<model::Tool>> ToolCreate(const Context& ctx, const model::NewTool& in) override {
    return QV_CALL(Ref<model::Tool>, ToolCreate, in.UserID + "," + in.Manifest, in);
  }
  Result<Ref<model::ToolDeleteResult>> ToolDelete(const Context& ctx,
                                                  const std::string& id) override {
    return QV_CALL(Ref<model::ToolDeleteResult>, ToolDelete, id, id);
  }
  Result<Ref<model::Tool>> ToolPublish(const Context& ctx, const std::string& id) override {
    return QV_CALL(Ref<model::Tool>, ToolPublish, id, id);
  }
  Result<Ref<model::ToolSession>> ToolSessionCreate(const Context& ctx) override {
    return QV_CALL(Ref<model::ToolSession>, ToolSessionCreate, "");
  }
  Result<Ref<model::Tool>> ToolUnpublish(const Context& ctx, const std::string& id) override {
    return QV_CALL(Ref<model::Tool>, ToolUnpublish, id, id);
  }
#undef QV_CALL
  // The session's element operations: the element named by the input gets
  // the value given; a text value goes to a text field, a number to a
  // number field, and so on.
  Result<Ref<model::Element>> ElementUpdate(const Context& ctx, const std::string& session,
                                            const std::string& client,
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
  Result<Ref<model::Element>> ElementTrigger(const Context& ctx, const std::string& session,
                                             const std::string& client,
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

 private:
  std::shared_ptr<TestRoot> r_;
};

class TestSubscription : public StubSubscriptionResolver {
 public:
  explicit TestSubscription(std::shared_ptr<TestRoot> r) : r_(std::move(r)) {}
  Result<Stream<Ref<model::BuildEvent>>> BuildEvents(
      const Context& ctx, const std::string& id, const std::optional<std::string>& path) override {
    return r_->Call<Stream<Ref<model::BuildEvent>>>(ctx, "BuildEvents", id, [&] {
      return StubSubscriptionResolver::BuildEvents(ctx, id, path);
    });
  }
  Result<Stream<Ref<model::BuildEvent>>> DeployEvents(const Context& ctx,
                                                      const std::string& id) override {
    return r_->Call<Stream<Ref<model::BuildEvent>>>(
        ctx, "DeployEvents", id, [&] { return StubSubscriptionResolver::DeployEvents(ctx, id); });
  }
  Result<Stream<Ref<model::LogMessage>>> Logs(const Context& ctx, const std::string& id) override {
    return r_->Call<Stream<Ref<model::LogMessage>>>(
        ctx, "Logs", id, [&] { return StubSubscriptionResolver::Logs(ctx, id); });
  }
  Result<Stream<Ref<model::ToolSessionEvent>>> ToolSessionEvent(
      const Context& ctx, const std::string& session, const std::string& client) override {
    return r_->Call<Stream<Ref<model::ToolSessionEvent>>>(
        ctx, "ToolSessionEvent", session + "," + client,
        [&]() -> Result<Stream<Ref<model::ToolSessionEvent>>> {
          BASE_TRY(r_->ReadSession(session));
          return std::make_shared<base::Channel<Ref<model::ToolSessionEvent>>>(1);
        });
  }

 private:
  std::shared_ptr<TestRoot> r_;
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
