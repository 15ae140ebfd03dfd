/*
 * Sets up everything that works on an open design in one call, handing the notification callback
 * on to sync, its sole user here.
 */
#include "app/designs/designs.h"

#include "app/designs/share_link.h"
#include "app/designs/sync.h"
#include "app/designs/thumbnails.h"
#include "app/designs/versions.h"

namespace orvane::app {

void registerDocument(Server& server, std::function<void()> wakeNotifications) {
    registerSync(server, std::move(wakeNotifications));
    registerVersions(server);
    registerThumbnails(server);
    registerShareLink(server);
}

}  // namespace orvane::app
