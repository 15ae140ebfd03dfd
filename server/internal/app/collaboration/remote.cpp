/*
 * Sends realtime events to a separate service without making the callers wait for it. Each public
 * call is encoded on the caller's thread and put in a queue under the mutex; a single sender task
 * gathers items into a JSON array, posts it and tries once more if that fails. Since one task
 * posts one batch at a time, order is kept. Memory is bounded by heldBytes_, which push raises and
 * release lowers only when a batch is finished with.
 */
#include "app/collaboration/remote.h"

#include <fmt/core.h>

#include "base/log.h"
#include "realtime/ticket.h"

namespace orvane::app {
namespace {

constexpr size_t queueCapacity = 10'000;
constexpr size_t maxBatchItems = 500;
constexpr Duration gatherWindow = 5ms;
constexpr Duration postLimit = 5s;

// The payload is encoded at once, so the item keeps nothing of the caller's event that could
// change while it waits.
realtime::EventItem itemOf(const realtime::Event& event) {
    return {event.service, event.event, {json::encode(event.payload)}};
}

/// Whether an item of `size` bytes fits behind `used` bytes of a batch with its separator and the closing
/// bracket.
bool fits(size_t used, size_t size) { return used + size + 2 <= realtime::maxBatchSize; }

}  // namespace

// Only a reference to the clock is kept, so the clock must outlive this object.
Remote::Remote(Url publishUrl, std::string_view secret, const Clock& clock)
    : url_(std::move(publishUrl)), authorization_("Bearer " + realtime::publishToken(secret)), clock_(clock) {}

void Remote::broadcast(const realtime::Event& event) { push({.broadcast = true, .event = itemOf(event)}); }

void Remote::publish(const std::vector<std::string>& userIds, const realtime::Event& event) {
    // Without recipients nothing is queued.
    if (!userIds.empty()) push({.userIds = userIds, .event = itemOf(event)});
}

void Remote::renameUser(std::string_view userId, std::string_view name) {
    push({.rename = realtime::RenameItem{std::string(userId), std::string(name)}});
}

// The time is taken when access is revoked, not when the batch is posted, so a wait in the queue
// doesn't shift it.
void Remote::revoke(std::string_view designId, std::string_view userId, std::string_view via) {
    push({.revoke = realtime::RevokeItem{std::string(designId), std::string(userId), std::string(via),
                                         unixSeconds(clock_.now())}});
}

void Remote::setAvatar(std::string_view userId, std::string_view url) {
    push({.avatar = realtime::AvatarItem{std::string(userId), std::string(url)}});
}

void Remote::push(const realtime::PublishItem& item) {
    std::string encoded = json::encode(item);
    if (!fits(0, encoded.size())) return reportLost(1, Error("the event is larger than a whole batch"));
    // Counted as what it holds: an encoding grows by doubling.
    encoded.shrink_to_fit();
    const std::lock_guard lock(mutex_);
    // When full, the new call is lost and the older ones stay. It is only counted, not logged, so
    // a long outage doesn't fill the log with a line per call.
    if (queue_.size() >= queueCapacity || heldBytes_ + encoded.capacity() > queueByteCapacity) {
        ++dropped_;
        return;
    }
    heldBytes_ += encoded.capacity();
    queue_.push_back(std::move(encoded));
    // Only two sizes matter to the sender: the first item ends its wait for work, and the 500th
    // ends the gathering window early. Sizes grow by one under the lock, so neither is jumped
    // over.
    if (queue_.size() == 1 || queue_.size() == maxBatchItems) changed_.notify_one();
}

// Waits without a time limit for a first item, then up to 5 ms for others to join it. An error
// comes back only if the context ends during the first wait, and that is what stops run.
Result<Remote::Batch> Remote::gather(const Context& ctx) {
    std::unique_lock lock(mutex_);
    TRY(ctx.wait(changed_, lock, [this] { return !queue_.empty(); }));
    // The window's end only means that the batch leaves as it is.
    ignore(ctx.withTimeout(gatherWindow).wait(changed_, lock, [this] { return queue_.size() >= maxBatchItems; }));

    // Sized first, so that the body never holds more than the items that it replaces.
    size_t length = 1;
    // The first loop only counts and measures; items leave the queue in the second. The lock is
    // held through both, so the queue can't change in between.
    Batch batch;
    for (;
         std::cmp_less(batch.count, std::min(queue_.size(), maxBatchItems)) && fits(length, queue_[batch.count].size());
         ++batch.count) {
        // The extra byte is for the comma or closing bracket after the item. Items of 10 and 20
        // bytes give 1 + 11 + 21 = 33, exactly the length of the finished array.
        length += queue_[batch.count].size() + 1;
    }
    batch.body.reserve(length);
    for (int64_t taken = 0; taken < batch.count; ++taken) {
        batch.body.append(1, batch.body.empty() ? '[' : ',').append(queue_.front());
        // Adds up capacities, as push did, so that release takes off exactly what was added.
        // heldBytes_ stays as it is here, because the batch is still in memory.
        batch.bytes += queue_.front().capacity();
        queue_.pop_front();
    }
    batch.body += ']';
    return batch;
}

Result<> Remote::post(const Context& ctx, std::string_view body) const {
    const auto answer =
        client_.open(ctx.withTimeout(postLimit),
                     {.method = "POST",
                      .url = url_,
                      .headers = {{"Authorization", authorization_}, {"Content-Type", "application/json"}},
                      .body = body});
    if (!answer) return answer.error().wrap("the realtime service is unreachable");
    const int status = answer->head().status;
    // No other status counts as success, not even 200.
    if (status == 204) return {};
    if (status == 401 || status == 403) {
        return Error(
            fmt::format("the realtime service refused the secret ({}): set the same REALTIME_SECRET in both", status));
    }
    return Error(fmt::format("the realtime service answered {}", status));
}

// Called without the mutex, from callers' threads and from the sender, which is why dropped_ is
// atomic.
void Remote::reportLost(int64_t count, const Error& reason) {
    dropped_ += count;
    log::warn("realtime publish failed; events dropped", {{"count", count}, {"err", reason}});
}

void Remote::release(const Batch& batch) {
    const std::lock_guard lock(mutex_);
    heldBytes_ -= batch.bytes;
}

void Remote::run(const Context& ctx) {
    while (const auto batch = gather(ctx)) {
        auto delivered = post(ctx, batch->body);
        // The second try follows at once with the same body. If the service took the first but its
        // answer was lost, it receives the batch twice.
        if (!delivered) delivered = post(ctx, batch->body);
        // Comes before both ways out below, so the bytes are given back whether the batch arrived,
        // failed or was cut off by the end of the context.
        release(*batch);
        // Once the context has ended, a failed post is not counted or logged as a loss.
        if (ctx.done()) return;
        if (!delivered) reportLost(batch->count, delivered.error());
    }
}

}  // namespace orvane::app
