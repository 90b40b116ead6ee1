// The values of the development API: one record per object and input type of
// the schema, one abstract interface per schema interface and union, one text
// enum per schema enum. Records own their texts and lists; references may be
// shared, and the executor never changes a record that it writes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/time.h"
#include "internal/graphql/model/value.h"

namespace quorvel::graphql::model {

// An instant with its time zone. The default value is the zero instant
// (0001-01-01T00:00:00Z), which the executor writes as a missing value.
using Time = base::Time;

// The operations shared by the schema's enums.
struct EnumSpec {
  // Used in the error text for a refused value.
  std::string_view name;
  // A view of the accepted spellings; the array behind it must live as long as the spec.
  std::span<const std::string_view> values;
};

// The spec is a template argument by reference, so each spec gives a type of its own: an AuthRole
// cannot be assigned to a Role although both know ADMIN. The specs are inline constexpr variables,
// one object across the program, which keeps the type the same in each source file that includes
// this header.
template <const EnumSpec& kSpec>
class Enum {
 public:
  // Holds an empty text, which none of the specs below lists, so IsValid is false until a value is
  // assigned.
  Enum() = default;
  // Takes the text unchecked; a caller that needs a listed value asks IsValid afterwards.
  explicit Enum(std::string value) : value_(std::move(value)) {}

  // Compares whole texts with their case: "public" is a ToolHashType, "PUBLIC" is not.
  bool IsValid() const {
    for (std::string_view v : kSpec.values) {
      if (v == value_) return true;
    }
    return false;
  }
  const std::string& String() const { return value_; }

  // Fills the enum from a request value; an empty error when it is valid.
  base::Error UnmarshalGQL(const Value& v) {
    // A value that is not text is refused before value_ is touched, so the enum keeps what it
    // held.
    if (!IsText(v)) return base::Error::New("enums must be strings");
    // Stored before the check, so a refused text stays in the enum and the message is built from
    // it: "OWNER" read as a Role gives "OWNER is not a valid Role".
    value_ = v.text;
    if (!IsValid()) {
      return base::Error::New(value_ + " is not a valid " + std::string(kSpec.name));
    }
    return {};
  }
  // Appends the quoted text to w and keeps what is already there; it does not check the value.
  void MarshalGQL(std::string& w) const { w += base::Quote(value_); }

  bool operator==(const Enum&) const = default;

 private:
  std::string value_;
};

// The spellings are matched and written exactly as they stand here, which is why the case differs
// between the enums.
inline constexpr std::string_view kAuthRoleValues[] = {"AUTHENTICATED", "ADMIN", "USER"};
inline constexpr std::string_view kRoleValues[] = {"ADMIN", "USER"};
inline constexpr std::string_view kToolHashTypeValues[] = {"public", "shared"};
inline constexpr EnumSpec kAuthRoleSpec{"AuthRole", kAuthRoleValues};
inline constexpr EnumSpec kRoleSpec{"Role", kRoleValues};
inline constexpr EnumSpec kToolHashTypeSpec{"ToolHashType", kToolHashTypeValues};
using AuthRole = Enum<kAuthRoleSpec>;
using Role = Enum<kRoleSpec>;
using ToolHashType = Enum<kToolHashTypeSpec>;

// ---------------------------------------------------------------------------
// Interfaces and unions. A record implements one by deriving from it.

struct ElementGraphContext;

// The getters return references into the record itself, so a caller must keep the record alive
// while using them.
class Element {
 public:
  virtual ~Element() = default;
  virtual const std::shared_ptr<ElementGraphContext>& GetGraphContext() const = 0;
  virtual const std::string& GetID() const = 0;
  virtual const std::string& GetLabel() const = 0;
  virtual const std::string& GetName() const = 0;
  // Does nothing when called; having the member is what marks a type as an Element.
  void IsElement() const {}
};

class ElementGraphParent {
 public:
  virtual ~ElementGraphParent() = default;
  virtual const std::string& GetID() const = 0;
  void IsElementGraphParent() const {}
};

// For BuildEvent this makes a class BuildEvent with an empty IsBuildEvent(). The virtual
// destructor lets a record be deleted through the interface and its concrete type be found at run
// time. The semicolon after the class comes from the place of use.
#define QV_MARKER_INTERFACE(Name) \
  class Name {                    \
   public:                        \
    virtual ~Name() = default;    \
    void Is##Name() const {}      \
  }

QV_MARKER_INTERFACE(ToolSessionEvent);
QV_MARKER_INTERFACE(BuildEvent);
QV_MARKER_INTERFACE(OrganizationInvitationAcceptResult);
QV_MARKER_INTERFACE(OrganizationInvitationCreateResult);
QV_MARKER_INTERFACE(OrganizationInvitationQueryResult);
QV_MARKER_INTERFACE(OrganizationQueryResult);
QV_MARKER_INTERFACE(OrganizationRenameResult);
QV_MARKER_INTERFACE(ToolDeleteResult);

#undef QV_MARKER_INTERFACE

// ---------------------------------------------------------------------------
// The tool-session part.

struct ElementGraphContext {
  std::shared_ptr<ElementGraphParent> Parent;  // none for a root element
  // These are owning references, as Parent is: two elements that name each other here would keep
  // each other alive, since shared_ptr does not free cycles.
  std::vector<std::shared_ptr<Element>> AffectedBy;
  std::vector<std::shared_ptr<Element>> Affects;
};

// The four fields every element has.
struct ElementFields {
  std::string ID;
  std::string Name;
  std::string Label;
  std::shared_ptr<ElementGraphContext> GraphContext;
};

// Joins the stored fields to the interfaces. GetID is declared by both Element and
// ElementGraphParent, and the one override here answers for both. With an empty list of interfaces
// the record is an Element only, so it cannot be put in ElementGraphContext::Parent.
template <typename... Interfaces>
struct ElementRecord : ElementFields, Element, Interfaces... {
  const std::shared_ptr<ElementGraphContext>& GetGraphContext() const override {
    return GraphContext;
  }
  const std::string& GetID() const override { return ID; }
  const std::string& GetLabel() const override { return Label; }
  const std::string& GetName() const override { return Name; }
};

// Deriving from ElementGraphParent is what allows this record to stand as another element's
// Parent.
struct Container final : ElementRecord<ElementGraphParent> {};
struct ElementList final : ElementRecord<ElementGraphParent> {};
struct ElementSelect final : ElementRecord<ElementGraphParent> {
  std::shared_ptr<Element> SelectedOption;
};
struct Button final : ElementRecord<> {
  std::string Value;
};
struct HTMLElement final : ElementRecord<> {
  std::string HTML;
};
struct NumberField final : ElementRecord<> {
  double Value = 0;
};
struct TextField final : ElementRecord<> {
  std::string Value;
};
struct SliderElement final : ElementRecord<> {
  double Value = 0;
  double MinValue = 0;
  double MaxValue = 0;
};

struct ToolSession {
  std::string ID;
  std::string Name;
  std::vector<std::shared_ptr<Element>> AllElements;
  bool IsActive = false;
  std::string ClientID;
  std::string Title;
};

// The optional members keep a value left out apart from an empty text or a 0 that was sent.
struct ElementInput {
  std::string ElementID;
  std::optional<std::string> TextValue;
  std::optional<double> NumberValue;
  std::optional<std::string> HTMLValue;
  std::optional<double> SliderValue;
};

struct ElementSelectInput {
  std::string SelectElementID;
  std::string SelectedOptionID;
};

struct ListElementInput {
  std::string ListElementID;
};

struct ToolSessionElementAdded final : ToolSessionEvent {
  // Written as model::Element because the member takes over the name Element inside this struct.
  // The reference is null when the element could not be converted, so readers must check it.
  std::shared_ptr<model::Element> Element;
};
struct ToolSessionElementRemoved final : ToolSessionEvent {
  std::shared_ptr<model::Element> Element;
};
struct ToolSessionElementUpdated final : ToolSessionEvent {
  std::shared_ptr<model::Element> Element;
};
struct ToolSessionActionTriggered final : ToolSessionEvent {
  // Typed as Button rather than Element, so no other kind of element can be stored here.
  std::shared_ptr<Button> Element;
};

// ---------------------------------------------------------------------------
// The platform part.

struct Organization;
struct App;

struct OrganizationMembership {
  // Organization::Members points back at memberships. If both directions are filled with the same
  // records, the cycle must be broken by hand before they can be freed.
  std::shared_ptr<model::Organization> Organization;
  model::Role Role;
};

struct User {
  std::string FullName;
  std::vector<std::shared_ptr<OrganizationMembership>> Memberships;
};

// One record serves as the good answer of three operations, so it derives from the union of each
// and converts to whichever one a resolver returns.
struct Organization final : OrganizationInvitationAcceptResult,
                            OrganizationQueryResult,
                            OrganizationRenameResult {
  std::string ID;
  std::string Name;
  std::string Slug;
  std::vector<std::shared_ptr<App>> Apps;
  std::vector<std::shared_ptr<OrganizationMembership>> Members;
};

struct OrganizationInvitation final : OrganizationInvitationCreateResult,
                                      OrganizationInvitationQueryResult {
  std::string ID;
  std::string Email;
  std::string OrganizationName;
  // Must be set before the record is written: the Time marshaller answers the zero instant with a
  // null error and writes null.
  Time InvitedAt;
  model::Role Role;
};

struct InvalidEmail final : OrganizationInvitationCreateResult {
  std::string Email;
};

struct OrganizationMemberExists final : OrganizationInvitationCreateResult {
  std::string Email;
};

// A possible answer in five unions; adding it to another one means adding that base here as well
// as in the schema.
struct OrganizationNotFound final : OrganizationInvitationAcceptResult,
                                    OrganizationInvitationCreateResult,
                                    OrganizationInvitationQueryResult,
                                    OrganizationQueryResult,
                                    OrganizationRenameResult {
  std::string ID;
  std::string Slug;
};

struct OrganizationRenameFailure final : OrganizationRenameResult {
  std::string Result;
};

struct OrganizationInvitationNotFound final : OrganizationInvitationQueryResult {
  std::string ID;
};

struct OrganizationInvitationInput {
  model::Role Role;
  std::string Email;
};

struct NewOrganization {
  std::string Name;
};

struct Tool {
  std::string ID;
  std::string Name;
  std::optional<std::string> Description;
  std::shared_ptr<model::User> User;
  std::optional<std::string> PublicURL;
  std::optional<std::string> SharedURL;
  Time CreatedAt;
};

// Has the same members as Tool but is a separate type, so neither converts to the other and a
// field added to one is not added to the other.
struct App {
  std::string ID;
  std::string Name;
  std::optional<std::string> Description;
  std::shared_ptr<model::User> User;
  std::optional<std::string> PublicURL;
  std::optional<std::string> SharedURL;
  Time CreatedAt;
};

struct PublicTool {
  std::shared_ptr<User> Developer;
  std::string Name;
  std::optional<std::string> Description;
  std::optional<std::string> PictureURL;
  std::string PublicURL;
};

struct NewTool {
  std::string UserID;
  std::string Manifest;
};

// Success and failure both carry just a text, so only the concrete type tells a reader which of
// them it holds.
struct ToolDeleteSuccess final : ToolDeleteResult {
  std::string Result;
};

struct ToolDeleteFailure final : ToolDeleteResult {
  std::string Result;
};

struct AppDeploy {
  std::shared_ptr<model::App> App;
  std::string BuildID;
};

struct Job {
  std::string ID;
  std::optional<std::string> Status;
  std::optional<std::string> ProxyURL;
  std::shared_ptr<model::User> User;
  Time CreatedAt;
};

struct StopJobPayload {
  std::string Message;
};

// The record of the schema type buildConfiguration.
struct BuildConfiguration {
  std::string BuildID;
};

// The three build events have the same shape; as with the tool deletion results, the record's type
// carries the meaning.
struct BuildEventSuccess final : BuildEvent {
  std::string Result;
};

struct BuildEventFailure final : BuildEvent {
  std::string Result;
};

struct BuildEventInfo final : BuildEvent {
  std::string Result;
};

struct LogMessage {
  // Qualified because the member is itself named Time, which hides the type's name in this struct.
  model::Time Time;
  std::string Message;
};

}  // namespace quorvel::graphql::model
