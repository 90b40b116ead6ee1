#include "internal/graphql/root_fields.h"

#include <condition_variable>
#include <mutex>

namespace quorvel::graphql {

namespace m = model;

namespace {

// Argument i as the resolver operation takes it. A decoder that gave another
// type (or too few arguments) is a fault of the tables, reported as fatal.
template <typename T>
const T& A(const Args& args, size_t i) {
  const T* v = i < args.size() ? std::any_cast<T>(&args[i].second) : nullptr;
  if (v == nullptr) {
    Fatal("argument " + std::to_string(i) + " is " +
          (i < args.size() ? TypeNameOf(args[i].second.type()) : std::string("missing")) +
          ", should be " + TypeNameOf(typeid(T)));
  }
  return *v;
}

const std::string& S(const Args& args, size_t i) { return A<std::string>(args, i); }

template <typename T>
Result<std::any> Wrap(Result<T> r) {
  if (!r) return base::Fail(r.error());
  return std::any(std::move(*r));
}

template <typename E>
EventReader MakeReader(ExecutionContext& ec, const CollectedField& field, const std::any& value) {
  const auto* given = std::any_cast<Stream<std::shared_ptr<E>>>(&value);
  if (given == nullptr) Fatal("unexpected type " + TypeNameOf(value.type()) + " from resolver");
  auto stream = *given;
  const std::string_view alias = field.alias();
  const Selections* sels = &field.selections;
  ExecutionContext* exec = &ec;
  return [stream, alias, sels, exec](const Context& ctx) -> std::optional<Out> {
    std::optional<std::shared_ptr<E>> event;
    if (stream) {
      event = stream->Receive(ctx.stop());
    } else {
      // No stream: nothing ever arrives; the subscription ends with its context.
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, ctx.stop(), [] { return false; });
    }
    if (!event || ctx.stop().stop_requested()) return std::nullopt;
    Out out;
    out.buf += '{';
    AppendQuoted(out.buf, alias);
    out.buf += ':';
    // The event is written outside every field: its errors' paths begin
    // below the root field.
    Context event_ctx = ctx.With(nullptr);
    WriteRef(*exec, event_ctx, out, *sels, *event, true);
    out.buf += '}';
    return out;
  };
}

template <typename T>
struct StreamOf {
  static constexpr bool value = false;
};
template <typename E>
struct StreamOf<Stream<std::shared_ptr<E>>> {
  static constexpr bool value = true;
  using Event = E;
};

// The table entry of a field whose resolver operation gives a T.
template <typename T>
RootField Field(std::string_view object, std::string_view name, TypeRef type,
                std::vector<ArgSpec> args,
                Result<std::any> (*call)(ResolverRoot&, const Context&, const Args&),
                std::string_view model_type_name,
                SchemaDirective directive = SchemaDirective::kNone, std::string_view literal = {}) {
  RootField f;
  f.object = object;
  f.name = name;
  f.type = type;
  f.args = std::move(args);
  f.directive = directive;
  f.literal = literal;
  f.call = call;
  f.model_type = &typeid(T);
  f.model_type_name = model_type_name;
  if constexpr (StreamOf<T>::value) {
    f.reader = [](ExecutionContext& ec, const CollectedField& field, const std::any& v) {
      return MakeReader<typename StreamOf<T>::Event>(ec, field, v);
    };
  } else {
    f.write = &WriteAny<T>;
  }
  return f;
}

using D = SchemaDirective;
template <typename T>
using L = std::vector<std::shared_ptr<T>>;
#define QV_CALL(Root, expr)                                      \
  [](ResolverRoot& root, const Context& ctx, const Args& args) { \
    (void)args;                                                  \
    return Wrap(root.Root()->expr);                              \
  }

const std::vector<RootField>& RootFields() {
  static const auto* fields = new std::vector<RootField>{
      // Query, in schema order.
      Field<std::shared_ptr<m::User>>("Query", "me", NonNull("User"), {}, QV_CALL(Query, Me(ctx)),
                                      "*model.User", D::kHasRole, "AUTHENTICATED"),
      Field<std::shared_ptr<m::OrganizationQueryResult>>(
          "Query", "organization", NonNull("OrganizationQueryResult"),
          {OptionalIDArg("organizationSlug")},
          QV_CALL(Query, Organization(ctx, A<std::optional<std::string>>(args, 0))),
          "model.OrganizationQueryResult", D::kHasRole, "USER"),
      Field<std::shared_ptr<m::OrganizationInvitationQueryResult>>(
          "Query", "organizationInvitation", Nullable("OrganizationInvitationQueryResult"),
          {IDArg("invitationId")}, QV_CALL(Query, OrganizationInvitation(ctx, S(args, 0))),
          "model.OrganizationInvitationQueryResult", D::kCanAccessInvitation),
      Field<std::optional<L<m::PublicTool>>>(
          "Query", "publicTools", ListOf("PublicTool", true, false), {},
          QV_CALL(Query, PublicTools(ctx)), "[]*model.PublicTool"),
      Field<std::shared_ptr<m::Tool>>("Query", "tool", NonNull("Tool"), {IDArg("id")},
                                      QV_CALL(Query, Tool(ctx, S(args, 0))), "*model.Tool"),
      Field<L<m::Tool>>("Query", "tools", ListOf("Tool", true), {}, QV_CALL(Query, Tools(ctx)),
                        "[]*model.Tool", D::kHasRole, "AUTHENTICATED"),
      Field<std::shared_ptr<m::Job>>("Query", "job", NonNull("Job"), {IDArg("id")},
                                     QV_CALL(Query, Job(ctx, S(args, 0))), "*model.Job"),
      Field<L<m::Job>>("Query", "jobsByTool", ListOf("Job", true), {IDArg("id")},
                       QV_CALL(Query, JobsByTool(ctx, S(args, 0))), "[]*model.Job"),
      Field<L<m::Job>>("Query", "jobs", ListOf("Job", true), {}, QV_CALL(Query, Jobs(ctx)),
                       "[]*model.Job"),
      Field<std::shared_ptr<m::ToolSession>>(
          "Query", "toolSession", NonNull("ToolSession"), {IDArg("id")},
          QV_CALL(Query, ToolSession(ctx, S(args, 0))), "*model.ToolSession"),
      // Mutation, in schema order.
      Field<std::shared_ptr<m::Organization>>(
          "Mutation", "organizationCreate", NonNull("Organization"), {NewOrganizationArg("input")},
          QV_CALL(Mutation, OrganizationCreate(ctx, A<m::NewOrganization>(args, 0))),
          "*model.Organization", D::kHasRole, "AUTHENTICATED"),
      Field<std::shared_ptr<m::OrganizationRenameResult>>(
          "Mutation", "organizationRename", NonNull("OrganizationRenameResult"),
          {IDArg("organizationId"), StringArg("name")},
          QV_CALL(Mutation, OrganizationRename(ctx, S(args, 0), S(args, 1))),
          "model.OrganizationRenameResult", D::kHasRole, "ADMIN"),
      Field<std::shared_ptr<m::OrganizationInvitationCreateResult>>(
          "Mutation", "organizationInvitationCreate", NonNull("OrganizationInvitationCreateResult"),
          {IDArg("organizationId"), OptionalOrganizationInvitationInputArg("input")},
          QV_CALL(Mutation, OrganizationInvitationCreate(
                                ctx, S(args, 0),
                                A<std::shared_ptr<m::OrganizationInvitationInput>>(args, 1))),
          "model.OrganizationInvitationCreateResult", D::kHasRole, "ADMIN"),
      Field<std::shared_ptr<m::OrganizationInvitationAcceptResult>>(
          "Mutation", "organizationInvitationAccept",
          Nullable("OrganizationInvitationAcceptResult"), {IDArg("invitationId")},
          QV_CALL(Mutation, OrganizationInvitationAccept(ctx, S(args, 0))),
          "model.OrganizationInvitationAcceptResult", D::kCanAccessInvitation),
      Field<std::shared_ptr<m::Tool>>("Mutation", "toolCreate", NonNull("Tool"),
                                      {NewToolArg("input")},
                                      QV_CALL(Mutation, ToolCreate(ctx, A<m::NewTool>(args, 0))),
                                      "*model.Tool", D::kTrackOperation, "App Create"),
      Field<std::shared_ptr<m::Tool>>("Mutation", "toolPublish", NonNull("Tool"), {IDArg("id")},
                                      QV_CALL(Mutation, ToolPublish(ctx, S(args, 0))),
                                      "*model.Tool", D::kTrackOperation, "App Publish"),
      Field<std::shared_ptr<m::Tool>>("Mutation", "toolUnpublish", NonNull("Tool"), {IDArg("id")},
                                      QV_CALL(Mutation, ToolUnpublish(ctx, S(args, 0))),
                                      "*model.Tool", D::kTrackOperation, "App Unpublish"),
      Field<std::shared_ptr<m::ToolDeleteResult>>(
          "Mutation", "toolDelete", NonNull("ToolDeleteResult"), {IDArg("id")},
          QV_CALL(Mutation, ToolDelete(ctx, S(args, 0))), "model.ToolDeleteResult",
          D::kTrackOperation, "App Delete"),
      Field<std::shared_ptr<m::AppDeploy>>(
          "Mutation", "organizationAppDeploy", NonNull("AppDeploy"),
          {IDArg("appId"), IDArg("organizationSlug"), UploadArg("appArchive")},
          QV_CALL(Mutation,
                  OrganizationAppDeploy(ctx, S(args, 0), S(args, 1), A<m::Upload>(args, 2))),
          "*model.AppDeploy", D::kHasRole, "USER"),
      Field<std::shared_ptr<m::Job>>(
          "Mutation", "jobStart", NonNull("Job"), {IDArg("toolHash"), ToolHashTypeArg("hashType")},
          QV_CALL(Mutation, JobStart(ctx, S(args, 0), A<m::ToolHashType>(args, 1))), "*model.Job",
          D::kTrackOperation, "App Use/Requested from Proxy"),
      Field<std::shared_ptr<m::StopJobPayload>>(
          "Mutation", "jobStop", NonNull("StopJobPayload"), {IDArg("id")},
          QV_CALL(Mutation, JobStop(ctx, S(args, 0))), "*model.StopJobPayload"),
      Field<std::shared_ptr<m::ToolSession>>(
          "Mutation", "toolSessionCreate", NonNull("ToolSession"), {},
          QV_CALL(Mutation, ToolSessionCreate(ctx)), "*model.ToolSession"),
      Field<std::shared_ptr<m::Element>>(
          "Mutation", "elementUpdate", NonNull("Element"),
          {IDArg("toolSessionId"), IDArg("clientId"), ElementInputArg("element")},
          QV_CALL(Mutation,
                  ElementUpdate(ctx, S(args, 0), S(args, 1), A<m::ElementInput>(args, 2))),
          "model.Element"),
      Field<std::shared_ptr<m::Element>>(
          "Mutation", "elementTrigger", NonNull("Element"),
          {IDArg("toolSessionId"), IDArg("clientId"), IDArg("actionElementId")},
          QV_CALL(Mutation, ElementTrigger(ctx, S(args, 0), S(args, 1), S(args, 2))),
          "model.Element"),
      Field<std::shared_ptr<m::Element>>(
          "Mutation", "elementSelectionUpdate", NonNull("Element"),
          {IDArg("clientId"), ElementSelectInputArg("elementSelection")},
          QV_CALL(Mutation,
                  ElementSelectionUpdate(ctx, S(args, 0), A<m::ElementSelectInput>(args, 1))),
          "model.Element"),
      Field<std::shared_ptr<m::Element>>(
          "Mutation", "listElementAdd", NonNull("Element"),
          {IDArg("clientId"), OptionalListElementInputArg("listElement")},
          QV_CALL(Mutation, ListElementAdd(ctx, S(args, 0),
                                           A<std::shared_ptr<m::ListElementInput>>(args, 1))),
          "model.Element"),
      Field<std::shared_ptr<m::Element>>(
          "Mutation", "listElementRemove", NonNull("Element"),
          {IDArg("clientId"), IDArg("listItemID")},
          QV_CALL(Mutation, ListElementRemove(ctx, S(args, 0), S(args, 1))), "model.Element"),
      Field<std::shared_ptr<m::BuildConfiguration>>(
          "Mutation", "buildPush", NonNull("buildConfiguration"), {UploadArg("file"), IDArg("id")},
          QV_CALL(Mutation, BuildPush(ctx, A<m::Upload>(args, 0), S(args, 1))),
          "*model.BuildConfiguration", D::kTrackOperation, "App Push"),
      // Subscription, in schema order.
      Field<Stream<std::shared_ptr<m::ToolSessionEvent>>>(
          "Subscription", "toolSessionEvent", NonNull("ToolSessionEvent"),
          {IDArg("toolSessionId"), IDArg("clientId")},
          QV_CALL(Subscription, ToolSessionEvent(ctx, S(args, 0), S(args, 1))),
          "<-chan model.ToolSessionEvent"),
      Field<Stream<std::shared_ptr<m::BuildEvent>>>(
          "Subscription", "buildEvents", NonNull("BuildEvent"),
          {IDArg("buildId"), OptionalStringArg("appPath")},
          QV_CALL(Subscription,
                  BuildEvents(ctx, S(args, 0), A<std::optional<std::string>>(args, 1))),
          "<-chan model.BuildEvent"),
      Field<Stream<std::shared_ptr<m::BuildEvent>>>(
          "Subscription", "deployEvents", NonNull("BuildEvent"), {IDArg("toolID")},
          QV_CALL(Subscription, DeployEvents(ctx, S(args, 0))), "<-chan model.BuildEvent"),
      Field<Stream<std::shared_ptr<m::LogMessage>>>(
          "Subscription", "logs", NonNull("LogMessage"), {IDArg("appId")},
          QV_CALL(Subscription, Logs(ctx, S(args, 0))), "<-chan *model.LogMessage"),
  };
  return *fields;
}

#undef QV_CALL

// The schema directive around the resolver step; its literal is decoded
// before the directive root is consulted.
Result<std::any> ApplyDirective(const ExecutionContext& ec, const RootField& rf, const Context& ctx,
                                const Resolver& next) {
  const DirectiveRoot& dr = DirectivesOf(ec.schema);
  Result<std::any> r;
  switch (rf.directive) {
    case SchemaDirective::kNone:
      return next(ctx);
    case SchemaDirective::kHasRole: {
      auto role =
          UnmarshalEnum<model::AuthRole>(ctx, model::Value::String(std::string(rf.literal)));
      if (!role) return base::Fail(role.error().message);
      if (!dr.HasRole) return base::Fail("directive hasRole is not implemented");
      r = dr.HasRole(ctx, std::any(), next, *role);
      break;
    }
    case SchemaDirective::kCanAccessInvitation:
      if (!dr.CanAccessInvitation) {
        return base::Fail("directive canAccessInvitation is not implemented");
      }
      r = dr.CanAccessInvitation(ctx, std::any(), next);
      break;
    case SchemaDirective::kTrackOperation: {
      auto name = UnmarshalString(ctx, model::Value::String(std::string(rf.literal)));
      if (!name) return base::Fail(name.error().message);
      if (!dr.TrackOperation) return base::Fail("directive trackOperation is not implemented");
      r = dr.TrackOperation(ctx, std::any(), next, *name);
      break;
    }
  }
  if (!r || !r->has_value() || r->type() == *rf.model_type) return r;
  return base::Fail("unexpected type " + TypeNameOf(r->type()) + " from directive, should be " +
                    std::string(rf.model_type_name));
}

// The field context of a root field with its decoded arguments; false after
// recording the decoding's error.
bool PrepareRootField(ExecutionContext& ec, const Context& ctx, FieldContext& fc,
                      const RootField& rf, const CollectedField& field, uint32_t position) {
  fc.parent = ctx.node();
  fc.key = field.alias();
  fc.position = position;
  fc.object = rf.object;
  fc.field = &field;
  fc.is_method = true;
  fc.is_resolver = true;
  fc.result_type = rf.type.name;
  if (rf.args.empty()) return true;
  Context fctx = ctx.With(&fc);
  bool decoded = false;
  Guard(ec, fctx, [&] {
    Decoded<Args> args = DecodeArgs(fctx, rf.args, ec.ArgumentsOf(field));
    if (!args) {
      ec.Error(fctx, std::move(args.error()));
      return;
    }
    fc.args = std::move(*args);
    decoded = true;
  });
  return decoded;
}

// The resolver step through the field middleware; none after an error.
std::optional<std::any> CallResolver(ExecutionContext& ec, Context& current, FieldContext& fc,
                                     const RootField& rf) {
  ResolverRoot& root = ResolversOf(ec.schema);
  Resolver step = [&](const Context& c) -> Result<std::any> {
    current = c;
    return rf.call(root, c, fc.args);
  };
  return ec.FieldMiddleware(current, std::any(),
                            [&](const Context& c) { return ApplyDirective(ec, rf, c, step); });
}

}  // namespace

std::span<const RootField> AllRootFields() { return RootFields(); }

const RootField* FindRootField(std::string_view object, std::string_view name) {
  for (const RootField& f : RootFields()) {
    if (f.object == object && f.name == name) return &f;
  }
  return nullptr;
}

bool ResolveRootField(ExecutionContext& ec, const Context& ctx, Out& out, const RootField& rf,
                      const CollectedField& field, uint32_t position) {
  FieldContext fc;
  const size_t start = out.buf.size();
  if (!PrepareRootField(ec, ctx, fc, rf, field, position)) {
    out.buf += "null";
    return false;
  }
  Context current = ctx.With(&fc);
  bool nonnull = false;
  bool ok = Guard(ec, current, [&] {
    std::optional<std::any> value = CallResolver(ec, current, fc, rf);
    if (!value) {
      if (rf.type.non_null) NullError(ec, current, kMustNotBeNull);
      out.buf += "null";
      return;
    }
    fc.result = *value;
    nonnull = rf.write(ec, current, out, field.selections, *value, rf.type);
  });
  if (!ok) {
    out.NullFrom(start);
    return false;
  }
  return nonnull;
}

std::optional<EventReader> ResolveSubscriptionField(ExecutionContext& ec, const Context& ctx,
                                                    const RootField& rf,
                                                    const CollectedField& field) {
  FieldContext fc;
  if (!PrepareRootField(ec, ctx, fc, rf, field, 0)) return std::nullopt;
  Context current = ctx.With(&fc);
  std::optional<EventReader> reader;
  Guard(ec, current, [&] {
    std::optional<std::any> value = CallResolver(ec, current, fc, rf);
    if (!value) {
      NullError(ec, current, kMustNotBeNull);
      return;
    }
    if (value->type() != *rf.model_type) {
      Fatal("unexpected type " + TypeNameOf(value->type()) + " from resolver");
    }
    reader = rf.reader(ec, field, *value);
  });
  return reader;
}

}  // namespace quorvel::graphql
