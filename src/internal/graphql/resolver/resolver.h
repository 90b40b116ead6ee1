// The root resolver of the development session: the session query, the two
// session mutations and the event subscription come from the live session;
// every other root operation is not carried out.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/appdevsession/repository.h"
#include "internal/appdevsession/service.h"
#include "internal/graphql/resolvers.h"
#include "internal/graphql/session_id.h"

namespace quorvel::graphql::resolver {

class Resolver : public ResolverRoot, public std::enable_shared_from_this<Resolver> {
 public:
  Resolver(appdevsession::AppSessionRepository& sessions, appdevsession::AppSessionService service)
      : AppSessionsRepo(sessions), ToolSessionService(std::move(service)) {}

  std::shared_ptr<MutationResolver> Mutation() override;
  std::shared_ptr<QueryResolver> Query() override;
  std::shared_ptr<SubscriptionResolver> Subscription() override;

  // The session as the API shows it, with a client ID of its own.
  std::shared_ptr<model::ToolSession> ToolSessionOf(const appdevsession::LiveAppSession& live);
  // The event as the API shows it, converted once for all its subscribers:
  // the same object is their event's key, so they share its response.
  std::shared_ptr<model::ToolSessionEvent> EventOf(const appdevsession::LiveAppSession& live,
                                                   const appdevsession::AppSessionEvent& event);

  appdevsession::AppSessionRepository& AppSessionsRepo;
  // The copy of the service whose counter numbers the subscriptions.
  appdevsession::AppSessionService ToolSessionService;

 private:
  // The elements converted for the session as it stood after `changes`
  // changes: every read of the session until it changes again, each alias
  // of a query included, shares the one list (not a copy of it).
  std::mutex converted_mu_;
  uint64_t converted_changes_ = 0;
  std::shared_ptr<const std::vector<std::shared_ptr<model::Element>>> converted_;
  // The last events converted, by their element copy (one per event); a
  // subscriber further behind converts its own.
  struct ConvertedEvent {
    std::weak_ptr<const void> event;
    std::weak_ptr<model::ToolSessionEvent> converted;
  };
  std::mutex events_mu_;
  std::array<ConvertedEvent, 16> events_;
  size_t next_event_ = 0;
};

}  // namespace quorvel::graphql::resolver
