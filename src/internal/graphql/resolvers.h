// The contract between the development API's executor and the code that
// carries out its root operations: the resolver interfaces, the request
// context they are given, and the optional directive functions.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "internal/graphql/model/models.h"

namespace quorvel::graphql {

// Only pointers to these are held here, so incomplete types are enough; code that follows the
// pointers needs their full definitions.
struct FieldContext;
struct ExecutionContext;
struct PathNode;

// The request context: the cancellation of the request (or of the
// subscription), and the field being resolved. A context made with a stop
// token holds it; the contexts made from it by With refer to it instead of
// copying it, since copying a token is an atomic operation on state that every
// thread of the request shares. A context made by With therefore lives no
// longer than the one it was made from, as the executor's stack of contexts
// does; a resolver that keeps the cancellation copies stop().
class Context {
 public:
  // Gives a context with no execution and no node, whose token has no stop state, so
  // stop_requested() on it is false. With starts from one and fills it in.
  Context() = default;
  // This context owns its token: stop_ stays null, so stop() returns own_. The execution and node
  // are borrowed and must outlive the context.
  Context(std::stop_token stop, ExecutionContext* ec, const PathNode* node)
      : own_(std::move(stop)), ec_(ec), node_(node) {}
  // A copy of an owning context owns a copy of the token; a copy of a context made by With points
  // to the same owner and is bound to that owner's lifetime. Declaring the copy operations also
  // suppresses the implicit moves, so moving a Context copies it.
  Context(const Context& o) : ec_(o.ec_), node_(o.node_) { CopyStop(o); }
  // CallResolver in root_fields.cpp assigns the context that reaches the resolver step to its own
  // `current`. When no directive or middleware substitutes another, both are the same object, and
  // the test skips the work.
  Context& operator=(const Context& o) {
    if (this != &o) {
      ec_ = o.ec_;
      node_ = o.node_;
      CopyStop(o);
    }
    return *this;
  }

  // At most one hop: With stores the address this returns, which is the owner's own_. If A owns a
  // token, B = A.With(n) and C = B.With(m), then C.stop_ is &A.own_, not something inside B. The
  // reference is good only while that owner lives.
  const std::stop_token& stop() const { return stop_ != nullptr ? *stop_ : own_; }
  ExecutionContext* execution() const { return ec_; }
  // Null at the root of an operation and for events written outside every field; PathOf then gives
  // an empty path.
  const PathNode* node() const { return node_; }
  // The innermost field context, or null outside fields.
  const FieldContext* field() const;

  // Replaces the node and keeps the execution and cancellation. The node is not copied, so it must
  // outlive the result. The context this is called on must be a named object if it owns its token:
  // in ctx.WithStop(s).With(n) the owner is a temporary, gone at the end of the statement while
  // stop_ still points into it.
  Context With(const PathNode* node) const {
    Context c;
    c.stop_ = &stop();
    c.ec_ = ec_;
    c.node_ = node;
    return c;
  }
  // The new token replaces the old one rather than joining it: a stop requested on the old token
  // is not seen through the result. The result owns its token, so contexts made from it by With
  // refer to this one.
  Context WithStop(std::stop_token stop) const { return Context(std::move(stop), ec_, node_); }

 private:
  // Keeps the invariant that own_ counts only while stop_ is null. An owning source is copied by
  // value, and stop_ is cleared so that an assigned-to context does not go on following its former
  // owner.
  void CopyStop(const Context& o) {
    if (o.stop_ == nullptr) {
      own_ = o.own_;
      stop_ = nullptr;
    } else {
      // Lets go of a token held before the assignment, since stop() would no longer read it.
      own_ = std::stop_token();
      stop_ = o.stop_;
    }
  }

  std::stop_token own_;
  // Null means that own_ is the token.
  const std::stop_token* stop_ = nullptr;  // the token of the context this was made from
  ExecutionContext* ec_ = nullptr;
  // The innermost node; the path to the root is found by following its parent pointers, so the
  // whole chain must stay alive.
  const PathNode* node_ = nullptr;
};

// A stream of subscription events that the resolver fills and closes.
template <typename T>
using Stream = std::shared_ptr<base::Channel<T>>;

// Results travel in std::any, which copies what it holds; with a Ref the copy that
// ResolveRootField puts in the field context shares the record instead of duplicating it.
template <typename T>
using Ref = std::shared_ptr<T>;

// Either a value or a base::Error. Call in root_fields.cpp passes the error on and wraps the value
// in std::any under its exact type T, which later casts and directive checks compare.
template <typename T>
using Result = base::Expected<T>;

using model::Upload;

// The bindings read each operation's result and parameters from its member pointer, matched as
// Result<T> (C::*)(const Context&, A...). An operation must therefore take the context first,
// return a Result and not be const. JobsByTool, for example, yields T =
// std::vector<Ref<model::Job>> and one parameter of type std::string.
class QueryResolver {
 public:
  virtual ~QueryResolver() = default;
  virtual Result<Ref<model::Job>> Job(const Context& ctx, const std::string& id) = 0;
  virtual Result<std::vector<Ref<model::Job>>> Jobs(const Context& ctx) = 0;
  virtual Result<std::vector<Ref<model::Job>>> JobsByTool(const Context& ctx,
                                                          const std::string& id) = 0;
  virtual Result<Ref<model::User>> Me(const Context& ctx) = 0;
  // The parameter type is std::optional<std::string> as a whole: Arg casts to exactly that, so a
  // decoder that delivered a plain std::string would end in a fatal error. The optional keeps a
  // missing slug apart from an empty one.
  virtual Result<Ref<model::OrganizationQueryResult>> Organization(
      const Context& ctx, const std::optional<std::string>& organizationSlug) = 0;
  virtual Result<Ref<model::OrganizationInvitationQueryResult>> OrganizationInvitation(
      const Context& ctx, const std::string& invitationId) = 0;
  // The list itself may be absent, unlike that of Tools. ModelName skips the optional when naming
  // the type in directive errors, but the type comparison does not: a directive must return the
  // optional list, not a bare vector.
  virtual Result<std::optional<std::vector<Ref<model::PublicTool>>>> PublicTools(
      const Context& ctx) = 0;
  virtual Result<Ref<model::Tool>> Tool(const Context& ctx, const std::string& id) = 0;
  virtual Result<Ref<model::ToolSession>> ToolSession(const Context& ctx,
                                                      const std::string& id) = 0;
  virtual Result<std::vector<Ref<model::Tool>>> Tools(const Context& ctx) = 0;
};

// Arguments are matched to parameters by position, not by name, so the parameter order of each
// operation must be that of the schema field's arguments.
class MutationResolver {
 public:
  virtual ~MutationResolver() = default;
  virtual Result<Ref<model::BuildConfiguration>> BuildPush(const Context& ctx, const Upload& file,
                                                           const std::string& id) = 0;
  virtual Result<Ref<model::Element>> ElementSelectionUpdate(
      const Context& ctx, const std::string& clientId,
      const model::ElementSelectInput& elementSelection) = 0;
  // Three parameters of the same type: args[0] becomes toolSessionId, args[1] clientId and args[2]
  // actionElementId. Swapping two of them here would still compile and pass the type checks, yet
  // deliver the wrong values.
  virtual Result<Ref<model::Element>> ElementTrigger(const Context& ctx,
                                                     const std::string& toolSessionId,
                                                     const std::string& clientId,
                                                     const std::string& actionElementId) = 0;
  virtual Result<Ref<model::Element>> ElementUpdate(const Context& ctx,
                                                    const std::string& toolSessionId,
                                                    const std::string& clientId,
                                                    const model::ElementInput& element) = 0;
  virtual Result<Ref<model::Job>> JobStart(const Context& ctx, const std::string& toolHash,
                                           const model::ToolHashType& hashType) = 0;
  virtual Result<Ref<model::StopJobPayload>> JobStop(const Context& ctx, const std::string& id) = 0;
  // The input is a Ref here, whereas ElementSelectionUpdate takes its input by value type; the
  // decoded argument must hold the shared pointer itself. A Ref can also be null, which the other
  // form cannot express.
  virtual Result<Ref<model::Element>> ListElementAdd(
      const Context& ctx, const std::string& clientId,
      const Ref<model::ListElementInput>& listElement) = 0;
  virtual Result<Ref<model::Element>> ListElementRemove(const Context& ctx,
                                                        const std::string& clientId,
                                                        const std::string& listItemID) = 0;
  virtual Result<Ref<model::AppDeploy>> OrganizationAppDeploy(const Context& ctx,
                                                              const std::string& appId,
                                                              const std::string& organizationSlug,
                                                              const Upload& appArchive) = 0;
  virtual Result<Ref<model::Organization>> OrganizationCreate(
      const Context& ctx, const model::NewOrganization& input) = 0;
  virtual Result<Ref<model::OrganizationInvitationAcceptResult>> OrganizationInvitationAccept(
      const Context& ctx, const std::string& invitationId) = 0;
  virtual Result<Ref<model::OrganizationInvitationCreateResult>> OrganizationInvitationCreate(
      const Context& ctx, const std::string& organizationId,
      const Ref<model::OrganizationInvitationInput>& input) = 0;
  virtual Result<Ref<model::OrganizationRenameResult>> OrganizationRename(
      const Context& ctx, const std::string& organizationId, const std::string& name) = 0;
  virtual Result<Ref<model::Tool>> ToolCreate(const Context& ctx, const model::NewTool& input) = 0;
  virtual Result<Ref<model::ToolDeleteResult>> ToolDelete(const Context& ctx,
                                                          const std::string& id) = 0;
  virtual Result<Ref<model::Tool>> ToolPublish(const Context& ctx, const std::string& id) = 0;
  virtual Result<Ref<model::ToolSession>> ToolSessionCreate(const Context& ctx) = 0;
  virtual Result<Ref<model::Tool>> ToolUnpublish(const Context& ctx, const std::string& id) = 0;
};

// An operation returns its stream and may go on filling it afterwards. By then the field context
// that ctx.node() points to, a local of ResolveSubscriptionField, is gone, so a producer must keep
// a copy of ctx.stop() and of the arguments, not the context. The event reader shares ownership of
// the channel. A null Stream is no error: the subscription stays silent until its context is
// stopped.
class SubscriptionResolver {
 public:
  virtual ~SubscriptionResolver() = default;
  virtual Result<Stream<Ref<model::BuildEvent>>> BuildEvents(
      const Context& ctx, const std::string& buildId,
      const std::optional<std::string>& appPath) = 0;
  virtual Result<Stream<Ref<model::BuildEvent>>> DeployEvents(const Context& ctx,
                                                              const std::string& toolID) = 0;
  virtual Result<Stream<Ref<model::LogMessage>>> Logs(const Context& ctx,
                                                      const std::string& appId) = 0;
  virtual Result<Stream<Ref<model::ToolSessionEvent>>> ToolSessionEvent(
      const Context& ctx, const std::string& toolSessionId, const std::string& clientId) = 0;
};

// Call asks for the resolver anew on each root field call and holds the pointer until the
// operation returns, so an implementation may hand out a shared object or a fresh one, but not
// null, which would be dereferenced. Work that outlasts the operation must keep its own resolver
// alive.
class ResolverRoot {
 public:
  virtual ~ResolverRoot() = default;
  virtual std::shared_ptr<MutationResolver> Mutation() = 0;
  virtual std::shared_ptr<QueryResolver> Query() = 0;
  virtual std::shared_ptr<SubscriptionResolver> Subscription() = 0;
};

// The step a directive wraps: the field's resolver call, or what an earlier
// directive made of it. An empty std::any is "no value".
using Resolver = std::function<Result<std::any>(const Context& ctx)>;

// A directive's object is the record whose field is resolved (empty at the
// root; the operation for @client on a query).
struct DirectiveRoot {
  // A directive that returns without calling next keeps the resolver from running. For a schema
  // directive, ApplyDirective accepts an error, an empty value or exactly the operation's result
  // type, and turns another type into an error.
  std::function<Result<std::any>(const Context&, const std::any& obj, const Resolver& next)>
      CanAccessInvitation;
  // Applied by ExecutionContext::FieldMiddleware for each @client written on the queried field,
  // outside the schema directive. If this is unset, such a field fails with "directive client is
  // not implemented".
  std::function<Result<std::any>(const Context&, const std::any& obj, const Resolver& next)> Client;
  // The role comes from the literal in the schema (RootField::literal), not from the request's
  // arguments.
  std::function<Result<std::any>(const Context&, const std::any& obj, const Resolver& next,
                                 const model::AuthRole& role)>
      HasRole;
  std::function<Result<std::any>(const Context&, const std::any& obj, const Resolver& next,
                                 const std::string& eventName)>
      TrackOperation;
};

// Raises the fatal error of a resolver that is not carried out: the executor
// reports it as "internal system error" and writes the value to standard error.
[[noreturn]] void NotImplemented(std::string_view operation, std::string_view field);

// Resolvers whose every operation is not carried out; the development session
// derives from them and carries out the session operations.
class StubQueryResolver : public QueryResolver {
 public:
  // A signature changed in QueryResolver must be changed here too, or override stops the build.
  Result<Ref<model::Job>> Job(const Context&, const std::string&) override;
  Result<std::vector<Ref<model::Job>>> Jobs(const Context&) override;
  Result<std::vector<Ref<model::Job>>> JobsByTool(const Context&, const std::string&) override;
  Result<Ref<model::User>> Me(const Context&) override;
  Result<Ref<model::OrganizationQueryResult>> Organization(
      const Context&, const std::optional<std::string>&) override;
  Result<Ref<model::OrganizationInvitationQueryResult>> OrganizationInvitation(
      const Context&, const std::string&) override;
  Result<std::optional<std::vector<Ref<model::PublicTool>>>> PublicTools(const Context&) override;
  Result<Ref<model::Tool>> Tool(const Context&, const std::string&) override;
  Result<Ref<model::ToolSession>> ToolSession(const Context&, const std::string&) override;
  Result<std::vector<Ref<model::Tool>>> Tools(const Context&) override;
};

// No operation is left pure, so a derived class overrides just those it serves. An operation added
// to MutationResolver needs a stub here, or classes that do not define it become abstract.
class StubMutationResolver : public MutationResolver {
 public:
  Result<Ref<model::BuildConfiguration>> BuildPush(const Context&, const Upload&,
                                                   const std::string&) override;
  Result<Ref<model::Element>> ElementSelectionUpdate(const Context&, const std::string&,
                                                     const model::ElementSelectInput&) override;
  Result<Ref<model::Element>> ElementTrigger(const Context&, const std::string&, const std::string&,
                                             const std::string&) override;
  Result<Ref<model::Element>> ElementUpdate(const Context&, const std::string&, const std::string&,
                                            const model::ElementInput&) override;
  Result<Ref<model::Job>> JobStart(const Context&, const std::string&,
                                   const model::ToolHashType&) override;
  Result<Ref<model::StopJobPayload>> JobStop(const Context&, const std::string&) override;
  Result<Ref<model::Element>> ListElementAdd(const Context&, const std::string&,
                                             const Ref<model::ListElementInput>&) override;
  Result<Ref<model::Element>> ListElementRemove(const Context&, const std::string&,
                                                const std::string&) override;
  Result<Ref<model::AppDeploy>> OrganizationAppDeploy(const Context&, const std::string&,
                                                      const std::string&, const Upload&) override;
  Result<Ref<model::Organization>> OrganizationCreate(const Context&,
                                                      const model::NewOrganization&) override;
  Result<Ref<model::OrganizationInvitationAcceptResult>> OrganizationInvitationAccept(
      const Context&, const std::string&) override;
  Result<Ref<model::OrganizationInvitationCreateResult>> OrganizationInvitationCreate(
      const Context&, const std::string&, const Ref<model::OrganizationInvitationInput>&) override;
  Result<Ref<model::OrganizationRenameResult>> OrganizationRename(const Context&,
                                                                  const std::string&,
                                                                  const std::string&) override;
  Result<Ref<model::Tool>> ToolCreate(const Context&, const model::NewTool&) override;
  Result<Ref<model::ToolDeleteResult>> ToolDelete(const Context&, const std::string&) override;
  Result<Ref<model::Tool>> ToolPublish(const Context&, const std::string&) override;
  Result<Ref<model::ToolSession>> ToolSessionCreate(const Context&) override;
  Result<Ref<model::Tool>> ToolUnpublish(const Context&, const std::string&) override;
};

// Returning a null Stream would not do in place of raising the error: the reader takes it for a
// stream without events, and the subscriber would wait without being told.
class StubSubscriptionResolver : public SubscriptionResolver {
 public:
  Result<Stream<Ref<model::BuildEvent>>> BuildEvents(const Context&, const std::string&,
                                                     const std::optional<std::string>&) override;
  Result<Stream<Ref<model::BuildEvent>>> DeployEvents(const Context&, const std::string&) override;
  Result<Stream<Ref<model::LogMessage>>> Logs(const Context&, const std::string&) override;
  Result<Stream<Ref<model::ToolSessionEvent>>> ToolSessionEvent(const Context&, const std::string&,
                                                                const std::string&) override;
};

}  // namespace quorvel::graphql
