/*
 * Deletes stored objects by key, either at once or only after a row write that surely failed.
 */
#include "app/core/cleanup.h"

#include "base/log.h"

namespace orvane::app {

void discardObjects(const Server& server, const std::vector<std::string>& keys) {
    if (const auto removed = server.store.remove(Context::detached(30s), keys); !removed) {
        log::warn("remove objects", {{"err", removed.error()}});
    }
}

void discardUnlessWritten(const Server& server, const Error& failure, const std::vector<std::string>& keys) {
    // With an unknown outcome the row may exist and need its objects, so they stay.
    if (!failure.is(db::errOutcomeUnknown)) discardObjects(server, keys);
}

}  // namespace orvane::app
