/*
 * Gives query, mutation and subscription operations a default body that passes the operation's C++
 * name and its spelling with a small first letter to NotImplemented. The parameters are unnamed
 * because no body reads them. A resolver derived from these classes overrides the operations it
 * carries out and inherits the rest; in the test root, Call runs the stub when no hook has the
 * operation's name. The bodies hold no return statement, so they rely on NotImplemented not coming
 * back.
 */
#include "internal/graphql/resolvers.h"

namespace quorvel::graphql {

Result<Ref<model::Job>> StubQueryResolver::Job(const Context&, const std::string&) {
  NotImplemented("Job", "job");
}

Result<std::vector<Ref<model::Job>>> StubQueryResolver::Jobs(const Context&) {
  NotImplemented("Jobs", "jobs");
}

Result<std::vector<Ref<model::Job>>> StubQueryResolver::JobsByTool(const Context&,
                                                                   const std::string&) {
  NotImplemented("JobsByTool", "jobsByTool");
}

Result<Ref<model::User>> StubQueryResolver::Me(const Context&) { NotImplemented("Me", "me"); }

// The optional argument lets a caller leave it out. The result is one of the records that
// OrganizationQueryResult dispatches to, Organization or OrganizationNotFound.
Result<Ref<model::OrganizationQueryResult>> StubQueryResolver::Organization(
    const Context&, const std::optional<std::string>&) {
  NotImplemented("Organization", "organization");
}

// Three records can answer: an OrganizationInvitation, OrganizationNotFound or
// OrganizationInvitationNotFound.
Result<Ref<model::OrganizationInvitationQueryResult>> StubQueryResolver::OrganizationInvitation(
    const Context&, const std::string&) {
  NotImplemented("OrganizationInvitation", "organizationInvitation");
}

// The outer optional allows the whole list to be absent, which Jobs and Tools cannot express with
// their plain vectors; an empty list and no list are different results here.
Result<std::optional<std::vector<Ref<model::PublicTool>>>> StubQueryResolver::PublicTools(
    const Context&) {
  NotImplemented("PublicTools", "publicTools");
}

Result<Ref<model::Tool>> StubQueryResolver::Tool(const Context&, const std::string&) {
  NotImplemented("Tool", "tool");
}

// TestQuery overrides this one and answers from its session, with the same name ToolSession as the
// key for hooks.
Result<Ref<model::ToolSession>> StubQueryResolver::ToolSession(const Context&, const std::string&) {
  NotImplemented("ToolSession", "toolSession");
}

Result<std::vector<Ref<model::Tool>>> StubQueryResolver::Tools(const Context&) {
  NotImplemented("Tools", "tools");
}

// The record is written under the schema name buildConfiguration, whose first letter is small,
// unlike that of the C++ type.
Result<Ref<model::BuildConfiguration>> StubMutationResolver::BuildPush(const Context&,
                                                                       const Upload&,
                                                                       const std::string&) {
  NotImplemented("BuildPush", "buildPush");
}

// The declared result is the Element interface, so an override can return one of the records that
// Iface<Element> lists.
Result<Ref<model::Element>> StubMutationResolver::ElementSelectionUpdate(
    const Context&, const std::string&, const model::ElementSelectInput&) {
  NotImplemented("ElementSelectionUpdate", "elementSelectionUpdate");
}

// The three strings are the session, the client and the action, in that order, as TestMutation's
// override names them. All have one type, so the compiler would not catch a swap.
Result<Ref<model::Element>> StubMutationResolver::ElementTrigger(const Context&, const std::string&,
                                                                 const std::string&,
                                                                 const std::string&) {
  NotImplemented("ElementTrigger", "elementTrigger");
}

// The strings are session and client; the element itself is named inside the input, by its
// ElementID.
Result<Ref<model::Element>> StubMutationResolver::ElementUpdate(const Context&, const std::string&,
                                                                const std::string&,
                                                                const model::ElementInput&) {
  NotImplemented("ElementUpdate", "elementUpdate");
}

Result<Ref<model::Job>> StubMutationResolver::JobStart(const Context&, const std::string&,
                                                       const model::ToolHashType&) {
  NotImplemented("JobStart", "jobStart");
}

Result<Ref<model::StopJobPayload>> StubMutationResolver::JobStop(const Context&,
                                                                 const std::string&) {
  NotImplemented("JobStop", "jobStop");
}

Result<Ref<model::Element>> StubMutationResolver::ListElementAdd(
    const Context&, const std::string&, const Ref<model::ListElementInput>&) {
  NotImplemented("ListElementAdd", "listElementAdd");
}

Result<Ref<model::Element>> StubMutationResolver::ListElementRemove(const Context&,
                                                                    const std::string&,
                                                                    const std::string&) {
  NotImplemented("ListElementRemove", "listElementRemove");
}

Result<Ref<model::AppDeploy>> StubMutationResolver::OrganizationAppDeploy(const Context&,
                                                                          const std::string&,
                                                                          const std::string&,
                                                                          const Upload&) {
  NotImplemented("OrganizationAppDeploy", "organizationAppDeploy");
}

Result<Ref<model::Organization>> StubMutationResolver::OrganizationCreate(
    const Context&, const model::NewOrganization&) {
  NotImplemented("OrganizationCreate", "organizationCreate");
}

Result<Ref<model::OrganizationInvitationAcceptResult>>
StubMutationResolver::OrganizationInvitationAccept(const Context&, const std::string&) {
  NotImplemented("OrganizationInvitationAccept", "organizationInvitationAccept");
}

// Four records can answer: the invitation, OrganizationNotFound, InvalidEmail or
// OrganizationMemberExists.
Result<Ref<model::OrganizationInvitationCreateResult>>
StubMutationResolver::OrganizationInvitationCreate(const Context&, const std::string&,
                                                   const Ref<model::OrganizationInvitationInput>&) {
  NotImplemented("OrganizationInvitationCreate", "organizationInvitationCreate");
}

Result<Ref<model::OrganizationRenameResult>> StubMutationResolver::OrganizationRename(
    const Context&, const std::string&, const std::string&) {
  NotImplemented("OrganizationRename", "organizationRename");
}

Result<Ref<model::Tool>> StubMutationResolver::ToolCreate(const Context&, const model::NewTool&) {
  NotImplemented("ToolCreate", "toolCreate");
}

Result<Ref<model::ToolDeleteResult>> StubMutationResolver::ToolDelete(const Context&,
                                                                      const std::string&) {
  NotImplemented("ToolDelete", "toolDelete");
}

Result<Ref<model::Tool>> StubMutationResolver::ToolPublish(const Context&, const std::string&) {
  NotImplemented("ToolPublish", "toolPublish");
}

Result<Ref<model::ToolSession>> StubMutationResolver::ToolSessionCreate(const Context&) {
  NotImplemented("ToolSessionCreate", "toolSessionCreate");
}

Result<Ref<model::Tool>> StubMutationResolver::ToolUnpublish(const Context&, const std::string&) {
  NotImplemented("ToolUnpublish", "toolUnpublish");
}

// A subscription gives a Stream of events rather than one record. TestSubscription calls this body
// by its qualified name, so that class depends on it being here.
Result<Stream<Ref<model::BuildEvent>>> StubSubscriptionResolver::BuildEvents(
    const Context&, const std::string&, const std::optional<std::string>&) {
  NotImplemented("BuildEvents", "buildEvents");
}

Result<Stream<Ref<model::BuildEvent>>> StubSubscriptionResolver::DeployEvents(const Context&,
                                                                              const std::string&) {
  NotImplemented("DeployEvents", "deployEvents");
}

Result<Stream<Ref<model::LogMessage>>> StubSubscriptionResolver::Logs(const Context&,
                                                                      const std::string&) {
  NotImplemented("Logs", "logs");
}

// Inside the class this method's name hides the event type of the same name, so the signature
// writes the type as model::ToolSessionEvent.
Result<Stream<Ref<model::ToolSessionEvent>>> StubSubscriptionResolver::ToolSessionEvent(
    const Context&, const std::string&, const std::string&) {
  NotImplemented("ToolSessionEvent", "toolSessionEvent");
}

}  // namespace quorvel::graphql
