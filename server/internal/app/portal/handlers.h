#pragma once

#include "app/core/rpc.h"
#include "app/portal/state.h"

/// What this folder's files use of each other.
namespace orvane::app {

struct PortalVersionRef {
    std::string appId, version;
};
BOOST_DESCRIBE_STRUCT(PortalVersionRef, (), (appId, version))

inline constexpr std::string_view notYourApp = "That app isn't one of yours.";

void registerDeveloperMethods(Server& server, const std::shared_ptr<PortalState>& portal);
void registerUpload(Server& server, const std::shared_ptr<PortalState>& portal);
void registerReview(Server& server, const std::shared_ptr<PortalState>& portal);
void registerFeed(Server& server, const std::shared_ptr<PortalState>& portal);
void registerHandOff(Server& server);

/// Starts following `MARKETPLACE_URL`, or logs why it cannot. The catalogue outlives the scheduler's tasks.
void followMarketplace(Server& server, apps::Catalog& catalog);

}  // namespace orvane::app
