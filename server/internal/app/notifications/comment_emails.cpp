/*
 * Turns waiting comment notifications into e-mails, at most one for each person and design in a
 * pass. sendCommentEmails finds the pairs with something due, and each pair gets a transaction of
 * its own that takes all its waiting rows, filters them, queues the e-mail and marks what it
 * covered. `email_due_at` is the shared state: a time means that the row waits, and NULL that it
 * does not.
 */
#include <fmt/core.h>

#include <ranges>

#include "app/designs/access.h"
#include "app/designs/library.h"
#include "app/notifications/jobs.h"
#include "app/notifications/people.h"
#include "base/log.h"
#include "mail/email.h"
#include "notify/comment_settings.h"
#include "notify/service.h"
#include "notify/unsubscribe.h"

namespace orvane::app {
namespace {

using notify::CommentKind;

// Counts pairs of person and design, not notifications. Pairs beyond it stay due for a later pass.
constexpr int maxEmailsPerPass = 100;
constexpr size_t maxQuotedComments = 5;

struct WaitingNotification {
    std::string id, kind, actor, threadId, body;
    bool read = false;
};
BOOST_DESCRIBE_STRUCT(WaitingNotification, (), (id, kind, actor, threadId, body, read))

using Waiting = std::vector<WaitingNotification>;

CommentKind kindOf(const WaitingNotification& notification) {
    // A stored kind that has no known name is treated as a plain comment, for the wording and for
    // the person's settings alike.
    return notify::commentKindNamed(notification.kind).value_or(CommentKind::comment);
}

std::string_view deedOf(CommentKind kind) {
    switch (kind) {
        case CommentKind::mention: return "mentioned you";
        case CommentKind::reply: return "replied to a comment";
        case CommentKind::comment: return "commented";
    }
    std::unreachable();
}

mail::Email aboutOne(const WaitingNotification& only) {
    return {.preheader = only.body,
            .heading = fmt::format("{} {}", only.actor, deedOf(kindOf(only))),
            .lines = {fmt::format("“{}”", only.body)},
            .button = {.label = "Open the comment"}};
}

mail::Email aboutSeveral(const Waiting& waiting) {
    // The preview shows the newest comment, while the lines below quote the oldest ones first.
    mail::Email email{.preheader = fmt::format("{}: {}", waiting.back().actor, waiting.back().body),
                      .heading = fmt::format("{} new comments", waiting.size()),
                      .button = {.label = "Open the design"}};
    for (const WaitingNotification& quoted : waiting | std::views::take(maxQuotedComments)) {
        email.lines.push_back(fmt::format("{}: “{}”", quoted.actor, quoted.body));
    }
    // With 7 waiting, five are quoted and the last line reads "And 2 more."
    if (waiting.size() > maxQuotedComments) {
        email.lines.push_back(fmt::format("And {} more.", waiting.size() - maxQuotedComments));
    }
    return email;
}

/// `waiting` is not empty, and ends with the newest.
mail::Email commentEmail(const config::Config& cfg, const User& person, const DesignRow& design,
                         const Waiting& waiting) {
    const std::string title = titleOr(design.title);
    mail::Email email = waiting.size() == 1 ? aboutOne(waiting.front()) : aboutSeveral(waiting);
    email.to = person.email;
    email.subject = fmt::format("{} on “{}”", email.heading, title);
    email.greeting = "Hi " + mail::firstName(person.name) + ",";
    email.card = mail::Card{.eyebrow = "Design", .title = title};
    // Opens the thread of the newest comment. The thread id is escaped because clients choose it.
    email.button.url =
        fmt::format("{}/design/{}?comment={}", cfg.publicUrl, design.id, urlEscape(waiting.back().threadId));
    email.unsubscribe = notify::unsubscribeUrl(cfg, person.id);
    return email;
}

/// Ends the wait of all the person's notifications on the design, due or not, and gives them oldest first.
Result<Waiting> takeWaiting(const db::Transaction& tx, std::string_view userId, std::string_view designId) {
    // SKIP LOCKED passes over rows that another process is taking, so two passes neither wait for
    // each other nor send the same row. The outer ORDER BY is needed because RETURNING promises no
    // order.
    return tx.all<WaitingNotification>(R"(
        WITH waiting AS (
            SELECT id FROM notifications WHERE user_id = $1 AND design_id = $2 AND email_due_at IS NOT NULL
            FOR UPDATE SKIP LOCKED),
        taken AS (UPDATE notifications n SET email_due_at = NULL FROM waiting WHERE n.id = waiting.id RETURNING n.*)
        SELECT id, kind, actor_name, thread_id, body, read_at IS NOT NULL FROM taken ORDER BY created_at)",
                                       userId, designId);
}

/// Queues what the person still needs, wants and may see; that can be nothing.
Result<> queueWaiting(const config::Config& cfg, const db::Transaction& tx, std::string_view userId,
                      std::string_view designId) {
    Waiting waiting = TRY(takeWaiting(tx, userId, designId));
    if (waiting.empty()) return {};
    const User person = TRY(notifyPerson(tx, userId));
    // Returning without an error lets the caller commit, so the wait is over for these rows though
    // nothing was sent. The same goes for a lost design and for an empty rest below.
    if (!person.emailVerified) return {};
    const auto access = accessInfo(tx, userId, designId);
    if (access.failedWith(errNotFound)) return {};
    if (!access) return access.error();

    // Read now and not when the comment came, so a setting changed or a comment read during the
    // wait still counts.
    const auto settings = TRY(notify::commentSettings(tx, userId, designId));
    std::erase_if(waiting, [&](const WaitingNotification& each) {
        return each.read || !notify::wantsCommentEmail(settings, kindOf(each));
    });
    if (waiting.empty()) return {};

    const mail::Email email = commentEmail(cfg, person, access->design, waiting);
    TRY(notify::Service::enqueue(tx, notify::Category::comment, userId, email.message(cfg.publicUrl)));
    // Shares the transaction with the queued e-mail, so both happen or neither. The time also
    // holds back the next e-mail: new notifications for this person and design fall due no sooner
    // than ten minutes after it.
    TRY(tx.exec("UPDATE notifications SET emailed = true, emailed_at = now() WHERE id = ANY($1)",
                waiting | std::views::transform(&WaitingNotification::id)));
    return {};
}

Result<> sendCommentEmail(const Server& server, const Context& ctx, std::string_view userId,
                          std::string_view designId) {
    auto tx = TRY(server.db(ctx).begin());
    // A failure leaves the transaction uncommitted, so the rows keep their due time and a later
    // pass finds them again.
    TRY(queueWaiting(server.cfg, tx, userId, designId));
    return tx.commit();
}

}  // namespace

Result<> sendCommentEmails(const Server& server, const Context& ctx) {
    using Pair = std::pair<std::string, std::string>;
    const auto due = TRY(server.db(ctx).all<Pair>(
        "SELECT DISTINCT user_id, design_id FROM notifications WHERE email_due_at <= now() LIMIT $1",
        maxEmailsPerPass));
    for (const auto& [userId, designId] : due) {
        const Result<> outcome = sendCommentEmail(server, ctx, userId, designId);
        // Ends the pass once the context is over, where each remaining pair would otherwise fail
        // and log a warning. Other failures concern one pair and don't stop the rest.
        TRY(ctx.check());
        if (!outcome) log::warn("comment email", {{"design", designId}, {"err", outcome.error()}});
    }
    return {};
}

}  // namespace orvane::app
