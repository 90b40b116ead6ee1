/*
 * Turns each tool operation into a GraphQL document with variables, sends it through the caller's
 * QueryClient and decodes the reply. A public function builds an Operation, run sends it and takes
 * the root field out of the envelope, and DecodeApp turns that JSON into an App. QueryList and
 * Delete call run directly, because their root field is a list or a delete result. A failure at
 * one step ends the call and is returned to the caller.
 */
#include "internal/gql/app/app.h"

#include "base/format.h"
#include "gqlclient/gqlclient.h"

namespace quorvel::gql::app {
namespace {

using gqlclient::Json;

// A document and its variables, sent as they stand.
struct Operation {
  // Only a view, so the text must outlive the Operation. The documents below have static storage,
  // which meets this; a document built in a local string would not.
  std::string_view query;
  gqlclient::Variables variables;
};

// The six fields every tool document selects.
constexpr char kToolSelection[] = R"( {
    id
    name
    description
    createdAt
    sharedUrl
    publicUrl
  }
})";

// "<operation> {\n  <root field>" and the tool selection.
std::string toolDocument(std::string_view operation, std::string_view root_field) {
  // The selection text opens with the root field's brace and closes both levels. With "query
  // ReadTools" and "tools" the result is "query ReadTools {", then "tools {", the six fields and
  // two closing braces.
  return std::string(operation) + " {\n  " + std::string(root_field) + kToolSelection;
}

// These strings are built during static initialisation, so the operations are meant to be called
// once that is over, not from another global's initialiser.
const std::string kToolCreate =
    toolDocument("mutation ToolCreate($userID: ID!, $manifest: String!)",
                 "toolCreate(input: {userId: $userID, manifest: $manifest})");
const std::string kReadTool = toolDocument("query ReadTool($id: ID!)", "tool(id: $id)");
const std::string kReadTools = toolDocument("query ReadTools", "tools");
const std::string kToolPublish =
    toolDocument("mutation ToolPublish($id: ID!)", "toolPublish(id: $id)");
const std::string kToolUnpublish =
    toolDocument("mutation ToolUnpublish($id: ID!)", "toolUnpublish(id: $id)");

// Both possible reply types select the same result field, so one decoding path serves them, and
// __typename tells which came back.
constexpr char kToolDelete[] = R"(mutation ToolDelete($id: ID!) {
  toolDelete(id: $id) {
    __typename
    ... on ToolDeleteSuccess {
      result
    }
    ... on ToolDeleteFailure {
      result
    }
  }
})";

// The platform takes the user from the bearer token; the argument is a
// placeholder it requires.
constexpr char kUserID[] = "1";

// The manifest travels as one string that holds JSON, not as a nested object, because the document
// declares $manifest as String!.
Operation createAppCreateOperation(const std::string& manifest_json) {
  return {kToolCreate, {{"userID", Json(kUserID)}, {"manifest", Json(manifest_json)}}};
}

// Fits only documents whose single variable is $id; the key must match that name.
Operation withID(std::string_view query, std::string_view id) {
  return {query, {{"id", Json(id)}}};
}

Operation createReadAppOperation(std::string_view id) { return withID(kReadTool, id); }
Operation createReadAppsOperation() { return {kReadTools, {}}; }
Operation createPublishOperation(std::string_view id) { return withID(kToolPublish, id); }
Operation createUnpublishOperation(std::string_view id) { return withID(kToolUnpublish, id); }
Operation createDeleteOperation(std::string_view id) { return withID(kToolDelete, id); }

// Sends the operation and gives the envelope's one field, the root field.
base::Expected<Json> run(const Operation& op, std::string_view root_field,
                         const gqlclient::QueryClient& client) {
  // The root field is looked up by name without regard to case, so root_field must name the same
  // field as the document in op.
  Json data;
  BASE_TRY(client.Run(op.query, op.variables, data));
  return gqlclient::MemberFold(data, root_field);
}

// A null root field is not an error here: DecodeApp turns it into an App with empty fields, so
// success alone does not prove that a tool came back.
base::Expected<App> runForApp(const Operation& op, std::string_view root_field,
                              const gqlclient::QueryClient& client) {
  BASE_ASSIGN_OR_RETURN(auto field, run(op, root_field, client));
  return DecodeApp(field);
}

}  // namespace

base::Expected<App> DecodeApp(const Json& object) {
  App app;
  if (object.is_null()) return app;
  if (!object.is_object()) {
    return base::Fail(base::Format("decoding a tool: expected an object, got %s",
                                   gqlclient::JsonExcerpt(object)));
  }
  // Pairs each reply key with the member it fills. A value that is neither text nor null, such as
  // {"name":3}, stops the decoding with an error.
  std::pair<std::string_view, std::string*> texts[] = {{"id", &app.ID},
                                                       {"name", &app.Name},
                                                       {"description", &app.Description},
                                                       {"publicUrl", &app.PublicURL},
                                                       {"sharedUrl", &app.SharedURL}};
  for (auto& [key, target] : texts) {
    BASE_ASSIGN_OR_RETURN(auto text, gqlclient::TextMemberFold(object, key));
    *target = std::move(text);
  }
  BASE_ASSIGN_OR_RETURN(auto created, gqlclient::TextMemberFold(object, "createdAt"));
  // The text form gives an empty string for null too, so the raw member is checked to tell them
  // apart. Null or absent leaves CreatedAt unset, while any text, even an empty one, must parse as
  // RFC 3339.
  if (!gqlclient::MemberFold(object, "createdAt").is_null()) {
    auto time = base::ParseRFC3339(created);
    if (!time) return base::Fail(base::Error::WrapPrefix("decoding createdAt", time.error()));
    app.CreatedAt = *time;
  }
  return app;
}

base::Expected<App> Create(const manifest::Manifest& manifest,
                           const gqlclient::QueryClient& client) {
  // Conversion comes first, so a manifest that cannot be turned into JSON fails before any request
  // is sent.
  BASE_ASSIGN_OR_RETURN(auto json, manifest.ToJSON());
  return runForApp(createAppCreateOperation(json), "toolCreate", client);
}

base::Expected<App> Query(std::string_view id, const gqlclient::QueryClient& client) {
  return runForApp(createReadAppOperation(id), "tool", client);
}

base::Expected<std::vector<App>> QueryList(const gqlclient::QueryClient& client) {
  BASE_ASSIGN_OR_RETURN(auto field, run(createReadAppsOperation(), "tools", client));
  std::vector<App> apps;
  // A null list counts as no tools, while any other value that is not an array is an error.
  if (field.is_null()) return apps;
  if (!field.is_array()) {
    return base::Fail(
        base::Format("decoding tools: expected a list, got %s", gqlclient::JsonExcerpt(field)));
  }
  for (const Json& entry : field) {
    // One entry that cannot be decoded fails the whole call; the tools read before it are dropped
    // rather than returned as a partial list.
    BASE_ASSIGN_OR_RETURN(auto app, DecodeApp(entry));
    apps.push_back(std::move(app));
  }
  return apps;
}

base::Expected<App> Publish(std::string_view id, const gqlclient::QueryClient& client) {
  return runForApp(createPublishOperation(id), "toolPublish", client);
}

base::Expected<App> Unpublish(std::string_view id, const gqlclient::QueryClient& client) {
  return runForApp(createUnpublishOperation(id), "toolUnpublish", client);
}

base::Expected<DeleteResult> Delete(std::string_view id, const gqlclient::QueryClient& client) {
  BASE_ASSIGN_OR_RETURN(auto field, run(createDeleteOperation(id), "toolDelete", client));
  DeleteResult result;
  BASE_ASSIGN_OR_RETURN(result.Typename, gqlclient::TextMemberFold(field, "__typename"));
  BASE_ASSIGN_OR_RETURN(result.Result, gqlclient::TextMemberFold(field, "result"));
  // ToolDeleteFailure passes this check and is returned as a value, so callers must look at
  // Typename to learn whether the tool was deleted.
  if (result.Typename != "ToolDeleteSuccess" && result.Typename != "ToolDeleteFailure") {
    return base::Fail("unexpected response from toolDelete mutation");
  }
  return result;
}

}  // namespace quorvel::gql::app
