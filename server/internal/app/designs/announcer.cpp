/*
 * Publishes design changes to everyone who can see the design, and refreshes their libraries.
 * Replacements go straight to `publishChange`, while edits pass through `Announcer`, which keeps a
 * `Pace` for each design and folds edits that come too soon into one timed announcement.
 */
#include "app/designs/announcer.h"

#include <utility>

#include "app/designs/access.h"
#include "app/designs/library.h"
#include "base/log.h"

namespace orvane::app {
namespace {

constexpr Duration announceEvery = 5s;
constexpr Duration audienceLimit = 10s;
constexpr size_t maxRemembered = 10'000;

Result<> publishChange(const Context& ctx, const Server& server, const Change& change, json::Object payload) {
    const auto audience = TRY(designAudience(server.db(ctx.withTimeout(audienceLimit)), change.designId));
    payload.insert({{"designId", change.designId}, {"senderId", change.clientId}, {"user", userInfo(change.user)}});
    server.rt->publish(audience, {"Document", "designChanged", std::move(payload)});
    libraryChanged(server, audience);
    return {};
}

void publishAnnouncement(const Context& ctx, const Server& server, const Change& change) {
    // The edits themselves have been delivered; this only refreshes lists.
    ignore(publishChange(ctx, server, change, {{"ops", true}}));
}

}  // namespace

json::Object userInfo(const User& user) { return {{"id", user.id}, {"name", user.name}, {"email", user.email}}; }

void announceReplacement(const Server& server, const Change& change, int64_t seq) {
    const auto announced = publishChange(Context(), server, change, {{"replaced", true}, {"seq", seq}});
    if (!announced) log::warn("announce design replacement", {{"design", change.designId}, {"err", announced.error()}});
}

void Announcer::announce(Change change, Urgency urgency) {
    const Instant now = server_.clock.monotonic();
    std::unique_lock lock(mutex_);
    // Comes before the reference below is taken, since the sweep may erase that very entry.
    forgetQuietDesigns(now);
    Pace& pace = paces_[change.designId];
    const Duration wait = pace.next - now;
    // For paced edits: one at 0 s goes at once, one at 2 s sets a timer for 3 s, one at 4 s adds
    // nothing, and the timer announces at 5 s. Checking `owed` keeps an edit from announcing
    // beside a timer that is due but has not run yet.
    if (urgency == Urgency::immediate || (wait <= 0s && !pace.owed)) {
        pace.next = now + announceEvery;
        // Publishing queries the database, and must not hold up announcements of other designs.
        lock.unlock();
        return publishAnnouncement(Context(), server_, change);
    }
    if (std::exchange(pace.owed, true)) return;
    lock.unlock();
    server_.scheduler.after(wait,
                            [this, change = std::move(change)](const Context& ctx) { announceOwed(ctx, change); });
}

void Announcer::announceOwed(const Context& ctx, const Change& change) {
    {
        const std::lock_guard lock(mutex_);
        // Clears `owed` before publishing, so that an edit arriving meanwhile sets a new timer
        // instead of relying on this one.
        paces_[change.designId] = {.next = server_.clock.monotonic() + announceEvery};
    }
    publishAnnouncement(ctx, server_, change);
}

void Announcer::forgetQuietDesigns(Instant now) {
    if (paces_.size() <= maxRemembered || now < nextSweep_) return;
    nextSweep_ = now + announceEvery;
    // A forgotten design acts like a new one, so an entry with a timer owed or a pause still
    // running has to stay.
    std::erase_if(paces_, [now](const auto& entry) { return !entry.second.owed && entry.second.next <= now; });
}

}  // namespace orvane::app
