// The live session as the development API shows it: the session, its
// elements with their graph context, and the session's events.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "internal/appdevsession/service.h"
#include "internal/appdevsession/session.h"
#include "internal/graphql/model/models.h"

namespace quorvel::graphql::resolver {

// A new client identity: a version-4 UUID in its 36-character lower-case form.
std::string NewClientID();

// Every call hands out a new client ID.
std::shared_ptr<model::ToolSession> AppSessionFromDomain(const appdevsession::AppSession& session);
// The same with the elements converted already, which the new record
// shares.
std::shared_ptr<model::ToolSession> AppSessionFromDomain(
    const appdevsession::AppSession& session, gqlserver::SharedList<model::Element> elements);
// One entry per entry of the flat list; an entry that cannot be converted is
// null.
std::vector<std::shared_ptr<model::Element>> AppSessionElementsFromDomain(
    const appdevsession::AppSession& session);
// None (with an error log) for a type the API has no element for.
std::shared_ptr<model::Element> AppSessionElementFromDomain(
    const appdevsession::AppSession& session, const appdevsession::AppSessionElement& element);
// None for an event that carries no element.
std::shared_ptr<model::ToolSessionEvent> AppSessionEventFromDomain(
    const appdevsession::AppSession& session, const appdevsession::AppSessionEvent& event);

}  // namespace quorvel::graphql::resolver
