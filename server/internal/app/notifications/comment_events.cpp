#include <algorithm>
#include <deque>
#include <functional>
#include <set>

#include "app/notifications/jobs.h"
#include "app/notifications/people.h"
#include "base/encoding.h"
#include "base/log.h"
#include "base/text.h"
#include "notify/comment_settings.h"
#include "notify/mentions.h"

namespace orvane::app {
namespace {

using notify::CommentKind;

/// An older comment was pasted or restored, not just written.
constexpr std::chrono::minutes newCommentAge{10};
/// Clients choose the ids, and an index cannot hold much more.
constexpr size_t maxIdSize = 2 * KiB;
constexpr size_t maxBodyCharacters = 200;
constexpr size_t keptPerPerson = 200;
/// The stored comments are still what a client sent, and get no more memory than a request.
constexpr json::Rules commentRules{.elementRoom = json::strict.elementRoom};

/// E-mails wait so that several comments can share one.
constexpr Duration personalEmailDelay = 1min;
constexpr Duration commentEmailDelay = 10min;
constexpr Duration pauseBetweenEmails = 10min;

constexpr Duration retryDelay = 60s;
constexpr int maxAttempts = 5;

struct Author {
    std::string name, email;
};
BOOST_DESCRIBE_STRUCT(Author, (), (name, email))

struct Comment {
    std::string id;
    Author author;
    std::string text, createdAt;
};
BOOST_DESCRIBE_STRUCT(Comment, (), (id, author, text, createdAt))

struct Thread : Comment {
    std::vector<Comment> replies;
};
BOOST_DESCRIBE_STRUCT(Thread, (Comment), (replies))

struct CommentEvent {
    std::string id, designId, ownerId;
    User saver;
    Time savedAt;
    json::Raw threads;
};
BOOST_DESCRIBE_STRUCT(CommentEvent, (), (id, designId, ownerId, saver, savedAt, threads))

/// A notification that is not stored yet. It views the event's threads.
struct Draft {
    CommentKind kind;
    std::string_view threadId, text;
};

/// What one event has for one person: no more than they would keep, however many comments it holds.
struct Inbox {
    User person;
    std::deque<Draft> drafts;
};

std::string excerptOf(std::string_view text) {
    const std::string_view whole = trim(text);
    const std::string_view kept = cutCharacters(whole, maxBodyCharacters);
    return std::string(kept) + (kept.size() < whole.size() ? "…" : "");
}

/// Whether the person who saved the comment has just written it.
bool isFresh(const CommentEvent& event, const Thread& thread, const Comment& comment) {
    const auto writtenAt = parseRfc3339(comment.createdAt);
    if (!writtenAt || event.savedAt - *writtenAt >= newCommentAge) return false;
    if (!comment.author.email.empty() && !equalFold(comment.author.email, event.saver.email)) return false;
    return !comment.id.empty() && comment.id.size() <= maxIdSize && thread.id.size() <= maxIdSize;
}

std::vector<std::reference_wrapper<const Comment>> commentsOf(const Thread& thread) {
    std::vector<std::reference_wrapper<const Comment>> comments{std::cref<Comment>(thread)};
    comments.insert(comments.end(), thread.replies.begin(), thread.replies.end());
    return comments;
}

/// Records the fresh comments as seen, and gives the ids of those that were not before.
Result<std::set<std::string>> claimNewComments(const db::Transaction& tx, const CommentEvent& event,
                                               const std::vector<Thread>& threads) {
    std::set<std::string> fresh;
    for (const Thread& thread : threads) {
        for (const Comment& comment : commentsOf(thread)) {
            if (isFresh(event, thread, comment)) fresh.insert(comment.id);
        }
    }
    if (fresh.empty()) return fresh;
    const auto claimed = TRY(tx.all<std::string>(R"(
        INSERT INTO design_comments_seen(design_id, comment_id) SELECT $1, unnest($2::text[])
        ON CONFLICT DO NOTHING RETURNING comment_id)",
                                                 event.designId, fresh));
    return std::set(claimed.begin(), claimed.end());
}

/// `earlierAuthors` are the lower-case addresses of those who wrote before in the thread.
std::optional<CommentKind> kindFor(const CommentEvent& event, const User& person, const notify::Mentions& mentions,
                                   const std::set<std::string>& earlierAuthors) {
    if (person.id == event.saver.id) return std::nullopt;
    if (mentions.includePerson(person.name, person.email)) return CommentKind::mention;
    if (earlierAuthors.contains(toLower(person.email))) return CommentKind::reply;
    const bool startsThread = earlierAuthors.empty();
    if (startsThread && person.id == event.ownerId) return CommentKind::comment;
    return std::nullopt;
}

/// Adds the thread's new comments to the inboxes that they concern, and takes them out of `newIds`.
void distribute(const CommentEvent& event, const Thread& thread, std::set<std::string>& newIds,
                std::vector<Inbox>& inboxes) {
    std::set<std::string> earlierAuthors;
    for (const Comment& comment : commentsOf(thread)) {
        if (isFresh(event, thread, comment) && newIds.erase(comment.id) > 0) {
            const notify::Mentions mentions(comment.text);
            for (auto& [person, drafts] : inboxes) {
                const auto kind = kindFor(event, person, mentions, earlierAuthors);
                if (kind) drafts.push_back({*kind, thread.id, comment.text});
                if (drafts.size() > keptPerPerson) drafts.pop_front();
            }
        }
        earlierAuthors.insert(toLower(comment.author.email));
    }
}

/// None when the person gets no e-mail.
std::optional<Duration> emailDelay(const User& person, const notify::CommentSettings& settings, CommentKind kind) {
    if (!person.emailVerified || !notify::wantsCommentEmail(settings, kind)) return std::nullopt;
    return kind == CommentKind::comment ? commentEmailDelay : personalEmailDelay;
}

Result<> storeNotifications(const db::Transaction& tx, const CommentEvent& event, const Inbox& inbox) {
    const User& person = inbox.person;
    const auto settings = TRY(notify::commentSettings(tx, person.id, event.designId));
    for (const Draft& draft : inbox.drafts) {
        // now() stands still in a transaction, and would leave the comments of one save in no order.
        TRY(tx.exec(R"(
            INSERT INTO notifications(user_id, design_id, kind, actor_name, thread_id, body, created_at, email_due_at)
            SELECT $1, $2, $3, $4, $5, $6, clock_timestamp(),
                   CASE WHEN $7::interval IS NOT NULL THEN greatest(now() + $7, max(emailed_at) + $8::interval) END
            FROM notifications WHERE user_id = $1 AND design_id = $2)",
                    person.id, event.designId, nameOf(draft.kind), displayName(event.saver), draft.threadId,
                    excerptOf(draft.text), emailDelay(person, settings, draft.kind), pauseBetweenEmails));
    }
    TRY(tx.exec(R"(
        DELETE FROM notifications
        WHERE id IN (SELECT id FROM notifications WHERE user_id = $1 ORDER BY created_at DESC OFFSET $2))",
                person.id, keptPerPerson));
    return {};
}

/// Gives who was notified, once for each notification. Comments that cannot be read notify nobody.
Result<std::vector<std::string>> notifyNewComments(const db::Transaction& tx, const CommentEvent& event) {
    std::vector<std::string> notified;
    const auto threads = json::decode<std::vector<Thread>>(event.threads.text, commentRules);
    if (!threads) return notified;
    auto newIds = TRY(claimNewComments(tx, event, *threads));
    if (newIds.empty()) return notified;

    auto audience = TRY(notifyAudience(tx, event.designId));
    std::ranges::sort(audience, {}, &User::id);  // So that two processes cannot wait for each other's rows.
    std::vector<Inbox> inboxes;
    inboxes.reserve(audience.size());
    for (User& person : audience) inboxes.push_back({.person = std::move(person)});
    for (const Thread& thread : *threads) distribute(event, thread, newIds, inboxes);

    for (const Inbox& inbox : inboxes) {
        if (inbox.drafts.empty()) continue;
        TRY(storeNotifications(tx, event, inbox));
        notified.insert(notified.end(), inbox.drafts.size(), inbox.person.id);
    }
    return notified;
}

/// Locks only the event's row: a lock on the design's would hold up its edits.
Result<std::optional<CommentEvent>> claimEvent(const db::Transaction& tx) {
    return tx.maybe<CommentEvent>(R"(
        SELECT e.id, d.id, d.owner_id, u.id, u.email, u.name, '', u.email_verified_at IS NOT NULL,
               e.created_at, e.payload
        FROM notification_events e JOIN designs d ON d.id = e.design_id JOIN users u ON u.id = e.user_id
        WHERE e.next_attempt_at <= now() ORDER BY e.created_at LIMIT 1 FOR UPDATE OF e SKIP LOCKED)");
}

Result<> consumeEvent(const Server& server, db::Transaction& tx, const CommentEvent& event) {
    const auto notified = TRY(notifyNewComments(tx, event));
    TRY(tx.exec("DELETE FROM notification_events WHERE id = $1", event.id));
    TRY(tx.commit());
    for (const std::string& userId : notified) notificationsChanged(server, userId);
    return {};
}

Result<> postponeEvent(const db::Session& db, std::string_view eventId) {
    TRY(db.exec(
        "UPDATE notification_events SET attempts = attempts + 1, next_attempt_at = now() + $2::interval WHERE id = $1",
        eventId, retryDelay));
    TRY(db.exec("DELETE FROM notification_events WHERE id = $1 AND attempts >= $2", eventId, maxAttempts));
    return {};
}

}  // namespace

Result<> processCommentEvents(const Server& server, const Context& ctx) {
    const db::Session db = server.db(ctx);
    while (true) {
        auto tx = TRY(db.begin());
        const auto event = TRY(claimEvent(tx));
        if (!event) return {};
        const Result<> outcome = consumeEvent(server, tx, *event);
        TRY(ctx.check());
        if (outcome) continue;
        tx.rollback();
        log::warn("comment notifications", {{"event", event->id}, {"err", outcome.error()}});
        TRY(postponeEvent(db, event->id));
    }
}

}  // namespace orvane::app
