/*
 * Keeps recent access answers in a map by person and design, and asks `accessAndAudience` when an
 * entry is missing or too old. The lock covers the map alone and not the query, so threads that
 * miss together may each ask, and the last to finish leaves its answer.
 */
#include "app/designs/access_cache.h"

#include "base/uuid.h"

namespace orvane::app {
namespace {

constexpr Duration trustedFor = 2s;
constexpr size_t maxEntries = 20'000;

/// Null for no access.
Result<std::shared_ptr<const AccessAndAudience>> readAccess(const Call& call, const std::string& designId) {
    auto access = accessAndAudience(call, designId);
    if (access.failedWith(errNotFound)) return nullptr;
    if (!access) return access.error();
    return std::make_shared<const AccessAndAudience>(*std::move(access));
}

}  // namespace

Result<std::shared_ptr<const AccessAndAudience>> AccessCache::accessForOps(const Call& call,
                                                                           std::string_view designId) {
    const auto id = canonicalUuid(designId);
    if (!id) return errNotFound;
    // Proving one's address can widen one's access, and must do so at once: a refusal from before is not reused.
    std::string key = call.user.id + (call.user.emailVerified ? "+" : "-") + *id;
    // Taken before the query, so that the time the query takes counts towards the entry's age.
    const Instant now = call.server.clock.monotonic();
    auto entry = findFresh(key, now);
    if (!entry) {
        // A failed query leaves here and is not remembered, unlike a refusal, which comes back as
        // null.
        auto access = TRY(readAccess(call, *id));
        entry = Entry{std::move(access), now};
        remember(std::move(key), *entry);
    }
    if (!entry->access) return errNotFound;
    return std::move(entry->access);
}

std::optional<AccessCache::Entry> AccessCache::findFresh(const std::string& key, Instant now) {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end() || now - found->second.at >= trustedFor) return std::nullopt;
    return found->second;
}

void AccessCache::remember(std::string key, Entry entry) {
    const std::lock_guard lock(mutex_);
    // Expired entries are not removed one by one; the whole map is dropped once it holds more than
    // 20,000. That costs some repeated queries, while answers already handed out live on through
    // their shared pointers.
    if (entries_.size() > maxEntries) entries_.clear();
    entries_.insert_or_assign(std::move(key), std::move(entry));
}

}  // namespace orvane::app
