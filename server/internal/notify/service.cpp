/*
 * Sends e-mail from an outbox table and records what became of it. `enqueue` adds a row and `wake`
 * shortens the wait; each pass of `run` lets the jobs queue more, then claims, sends and records
 * one row at a time. A row goes from pending to sending, and from there to sent, suppressed,
 * failed or back to pending. `sendNow` bypasses the queue and leaves just a record. The mutex
 * guards `woken_` and `lastPurge_`, but not `jobs_`, which must be complete before `run`.
 */
#include "notify/service.h"

#include <array>

#include "base/log.h"
#include "base/text.h"

namespace orvane::notify {
namespace {

constexpr Duration passInterval = 5s;
// Must outlast a send and its bookkeeping: once it has passed, the row can be claimed again, by
// another process too.
constexpr Duration lease = 120s;
/// The pause after each failed attempt. The attempt after the last pause is the last.
constexpr std::array<Duration, 5> retryDelays = {1min, 5min, 30min, 2h, 6h};
constexpr std::array<Duration, 2> immediateRetryDelays = {2s, 4s};
constexpr Duration purgeInterval = 1h;
constexpr std::chrono::days retention{30};
constexpr size_t maxErrorSize = 500;
/// An outcome is written down even during shutdown, or an accepted e-mail would be sent again.
constexpr Duration bookkeepingLimit = 10s;

struct Claim {
    std::string id, category;
    int attempts = 0;
    mail::Message message;
};

std::string_view nameOf(Category category) {
    switch (category) {
        case Category::comment: return "comment";
        case Category::share: return "share";
        case Category::team: return "team";
    }
    std::unreachable();
}

/// Whether the mail server said that there is no such mailbox. Other rejections may pass.
bool permanent(const Error& error) {
    return error.peerCode() == "550" || error.peerCode() == "551" || error.peerCode() == "553";
}

/// A mail server may answer with any bytes.
std::string clip(const Error& error) { return std::string(cutBytes(storableText(error.text()), maxErrorSize)); }

template <class T>
void warnOnFailure(const Context& ctx, std::string_view message, const Result<T>& outcome) {
    // Once the context has ended, failures are expected to come from that and are not worth a
    // warning.
    if (!outcome && !ctx.done()) log::warn(message, {{"err", outcome.error()}});
}

Result<std::optional<Claim>> claimNext(const db::Execer& db) {
    using Text = std::string;
    using Row = std::tuple<Text, Text, int, Text, Text, Text, Text, Text>;
    // SKIP LOCKED lets processes that claim at the same moment take different rows instead of
    // waiting for each other. Rows whose lease ran out are taken as well. The attempt is counted
    // here, before the send, so one that kills the process counts too.
    const auto row = TRY(db.maybe<Row>(R"(
        UPDATE notification_outbox SET status = 'sending', attempts = attempts + 1, locked_until = now() + $1::interval
        WHERE id = (
            SELECT id FROM notification_outbox
            WHERE (status = 'pending' AND next_attempt_at <= now()) OR (status = 'sending' AND locked_until < now())
            ORDER BY next_attempt_at LIMIT 1 FOR UPDATE SKIP LOCKED)
        RETURNING id, category, attempts, recipient, subject, body_text, body_html, unsubscribe_url)",
                                       lease));
    if (!row) return std::optional<Claim>();
    const auto& [id, category, attempts, to, subject, text, html, unsubscribe] = *row;
    return Claim{id, category, attempts, {to, subject, text, html, unsubscribe}};
}

Result<int64_t> markSuppressed(const db::Execer& db, const Claim& claim) {
    return db.exec(R"(
        UPDATE notification_outbox SET status = 'suppressed', body_text = '', body_html = '', locked_until = NULL
        WHERE id = $1)",
                   claim.id);
}

Result<int64_t> markSent(const db::Execer& db, const Claim& claim) {
    return db.exec(R"(
        UPDATE notification_outbox
        SET status = 'sent', sent_at = now(), body_text = '', body_html = '', last_error = '', locked_until = NULL
        WHERE id = $1)",
                   claim.id);
}

Result<int64_t> markFailure(const db::Execer& db, const Claim& claim, const Error& error) {
    const log::Fields fields = {{"category", claim.category}, {"attempts", claim.attempts}, {"err", error}};
    // `attempts` includes the one that just failed, so 1 to 5 pick the delays at 0 to 4 and the
    // sixth failure gives up. The test also keeps the index below within the array.
    if (permanent(error) || claim.attempts > std::ssize(retryDelays)) {
        log::error("email given up", fields);
        return db.exec(
            "UPDATE notification_outbox SET status = 'failed', last_error = $2, locked_until = NULL WHERE id = $1",
            claim.id, clip(error));
    }
    log::warn("email will be retried", fields);
    return db.exec(R"(
        UPDATE notification_outbox
        SET status = 'pending', last_error = $2, locked_until = NULL, next_attempt_at = now() + $3::interval
        WHERE id = $1)",
                   claim.id, clip(error), retryDelays[static_cast<size_t>(claim.attempts - 1)]);
}

Result<int64_t> recordImmediate(const db::Execer& db, std::string_view recipient, const Result<>& outcome) {
    // The row is born with its final status, so `claimNext` does not pick it up, and `purge`
    // removes it in time.
    return db.exec(R"(
        INSERT INTO notification_outbox(category, recipient, status, attempts, last_error, sent_at)
        VALUES ('security', $1, $2, 1, $3, CASE WHEN $2 = 'sent' THEN now() END))",
                   recipient, outcome ? "sent" : "failed", outcome ? "" : clip(outcome.error()));
}

Result<int64_t> purge(const db::Execer& db) {
    // Age alone does not remove a row that is still waiting or being sent.
    return db.exec(R"(
        DELETE FROM notification_outbox
        WHERE created_at < now() - $1::interval AND status NOT IN ('pending', 'sending'))",
                   retention);
}

}  // namespace

void Service::run(const Context& ctx) {
    while (!ctx.done()) {
        // Started before the pass, so the five seconds include its work: after a pass of three
        // seconds the wait is two.
        const Context untilTick = ctx.withTimeout(passInterval);
        runOnce(ctx);
        // Locked only after the pass, because `runOnce` takes the same mutex in `takePurgeTurn`. A
        // wake during the pass is not lost: it leaves `woken_` set, and the wait ends at once.
        std::unique_lock lock(mutex_);
        ignore(untilTick.wait(changed_, lock, [this] { return woken_; }));  // A tick is as good as a wake.
        woken_ = false;
    }
}

void Service::runOnce(const Context& ctx) {
    // A failing job is logged and does not hold up the others or the outbox.
    for (const Job& job : jobs_) warnOnFailure(ctx, "notification job", job(ctx));
    while (!ctx.done()) {
        const Result<bool> handled = sendNext(ctx);
        warnOnFailure(ctx, "notification outbox", handled);
        // An error ends the draining just as an empty outbox does, so a database that is down is
        // asked again in the next pass and not in a tight loop.
        if (!handled.value_or(false)) break;
    }
    if (takePurgeTurn()) warnOnFailure(ctx, "notification purge", purge(db::Session(pool_, ctx)));
}

void Service::wake() {
    const std::lock_guard lock(mutex_);
    // Set under the lock, or the wake could fall between the waiter's look at the flag and its
    // sleep.
    woken_ = true;
    changed_.notify_one();
}

Result<> Service::enqueue(const db::Execer& db, Category category, std::string_view userId,
                          const mail::Message& message) {
    // An empty `userId` becomes NULL, as '' could not be cast to a uuid.
    TRY(db.exec(R"(
        INSERT INTO notification_outbox(category, user_id, recipient, subject, body_text, body_html, unsubscribe_url)
        VALUES ($1, nullif($2, '')::uuid, $3, $4, $5, $6, $7))",
                nameOf(category), userId, message.to, storableText(message.subject), storableText(message.text),
                storableText(message.html), message.unsubscribe));
    return {};
}

Result<> Service::sendNow(const Context& ctx, const mail::Message& message) const {
    Result<> outcome = mailer_->send(ctx, message);
    for (const Duration delay : immediateRetryDelays) {
        // Stops on success or when the mailbox does not exist. Otherwise the sends are separated
        // by pauses of two and four seconds.
        if (outcome || permanent(outcome.error())) break;
        // A shutdown cuts the tries short, and the e-mail is recorded as failed all the same.
        if (!ctx.sleep(delay)) break;
        outcome = mailer_->send(ctx, message);
    }
    const auto recorded = recordImmediate(db::Session(pool_, Context::detached(bookkeepingLimit)), message.to, outcome);
    // A lost record is only logged: the caller is told how the send went.
    if (!recorded) log::warn("notification record", {{"err", recorded.error()}});
    return outcome;
}

Result<bool> Service::suppressed(const Context& ctx, std::string_view address) const {
    // `suppress` stores addresses in lower case, so the lookup has to use it too.
    return db::Session(pool_, ctx)
        .one<bool>("SELECT EXISTS (SELECT FROM email_suppressions WHERE address = $1)", toLower(address));
}

Result<bool> Service::sendNext(const Context& ctx) const {
    const db::Session db(pool_, ctx);
    const auto claim = TRY(claimNext(db));
    if (!claim) return false;
    // Looked up at the time of sending, since the address may have been stopped after the e-mail
    // was queued.
    if (TRY(suppressed(ctx, claim->message.to))) {
        TRY(markSuppressed(db, *claim));
        return true;
    }

    // A send that fails as the context ends is not held against the e-mail with a recorded error
    // or a retry delay, though its attempt stays counted.
    const Result<> outcome = mailer_->send(ctx, claim->message);
    if (!outcome && ctx.done()) return false;  // The row is taken again when its lease ends.
    const db::Session books(pool_, Context::detached(bookkeepingLimit));
    TRY(outcome ? markSent(books, *claim) : markFailure(books, *claim, outcome.error()));
    return true;
}

bool Service::takePurgeTurn() {
    const std::lock_guard lock(mutex_);
    const Instant now = clock_.monotonic();
    // The first call gets a turn because `lastPurge_` is still empty. The turn is used up before
    // the purge runs, so one that fails also waits an hour.
    if (lastPurge_ && now - *lastPurge_ <= purgeInterval) return false;
    lastPurge_ = now;
    return true;
}

}  // namespace orvane::notify
