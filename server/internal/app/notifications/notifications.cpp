/*
 * Answers the calls behind a person's notification list and e-mail settings, and hooks the comment
 * jobs into the notification service. The jobs write the rows that listNotifications shows, and
 * markRead feeds back into them, since a notification that was read is left out of a waiting
 * e-mail. Settings have two levels, one for the account and an optional one for each design. Calls
 * that name a design check access to it before they change its setting or list its people.
 */
#include "app/notifications/notifications.h"

#include <map>

#include "app/designs/access.h"
#include "app/designs/library.h"
#include "app/notifications/jobs.h"
#include "app/notifications/opt_out.h"
#include "app/notifications/people.h"
#include "base/uuid.h"
#include "notify/comment_settings.h"
#include "notify/service.h"

namespace orvane::app {
namespace {

constexpr int maxListed = 50;

struct DesignRequest {
    std::string designId;
};
BOOST_DESCRIBE_STRUCT(DesignRequest, (), (designId))

struct SettingsRequest {
    // An absent level leaves that setting alone. For the design, an empty text is different from
    // an absent one: it clears the design's own level.
    std::optional<std::string> commentEmail;
    std::string designId;
    std::optional<std::string> designCommentEmail;
};
BOOST_DESCRIBE_STRUCT(SettingsRequest, (), (commentEmail, designId, designCommentEmail))

struct MarkReadRequest {
    std::vector<std::string> ids;
    bool all = false;
};
BOOST_DESCRIBE_STRUCT(MarkReadRequest, (), (ids, all))

struct Item {
    std::string id, kind, designId, designTitle, actorName, threadId, body;
    Time createdAt;
    bool read = false;
};
// Follows the column order of the SELECT in listNotifications, whose names differ from these.
BOOST_DESCRIBE_STRUCT(Item, (), (id, kind, designId, designTitle, actorName, threadId, body, createdAt, read))

struct DesignSetting {
    std::string designId, title, commentEmail;
};
BOOST_DESCRIBE_STRUCT(DesignSetting, (), (designId, title, commentEmail))

Result<notify::Level> chosenLevel(std::string_view name) {
    if (const auto level = notify::levelNamed(name)) return *level;
    return errInvalid("Choose one of the options.");
}

Result<json::Value> getSettings(Call& call, const DesignRequest& request) {
    const auto settings = TRY(notify::commentSettings(call.db, call.user.id, request.designId));
    auto designs = TRY(call.db.all<DesignSetting>(R"(
        SELECT d.id, d.title, s.comment_email FROM notification_design_settings s JOIN designs d ON d.id = s.design_id
        WHERE s.user_id = $1 AND d.deleted_at IS NULL ORDER BY d.title)",
                                                  call.user.id));
    for (DesignSetting& design : designs) design.title = titleOr(design.title);
    // An empty `designCommentEmail` says that the design has no level of its own, the same form in
    // which setSettings takes it.
    return json::Object{{"commentEmail", nameOf(settings.account)},
                        {"designCommentEmail", settings.design ? nameOf(*settings.design) : ""},
                        {"designs", designs}};
}

Result<json::Value> setSettings(Call& call, const SettingsRequest& request) {
    if (request.commentEmail) {
        const notify::Level level = TRY(chosenLevel(*request.commentEmail));
        TRY(notify::setAccountLevel(call.db, call.user.id, level));
    }
    if (request.designCommentEmail) {
        const Access access = TRY(accessFor(call, request.designId));
        std::optional<notify::Level> level;
        // Stays without a value for an empty text, which is passed on as "no level for this
        // design".
        if (!request.designCommentEmail->empty()) level = TRY(chosenLevel(*request.designCommentEmail));
        TRY(notify::setDesignLevel(call.db, call.user.id, access.design.id, level));
    }
    return json::Object();
}

Result<json::Value> listPeople(Call& call, const DesignRequest& request) {
    const Access access = TRY(accessFor(call, request.designId));
    if (!canEdit(access.role)) return errForbidden("You can view this design but not comment on it.");
    const auto audience = TRY(notifyAudience(call.db, access.design.id));
    json::Array people;
    for (const User& person : audience) {
        people.emplace_back(json::Object{{"userId", person.id}, {"name", displayName(person)}});
    }
    return json::Object{{"people", std::move(people)}};
}

Result<bool> canOpen(const Call& call, std::string_view designId) {
    const auto access = accessFor(call, designId);
    // Only "not found" means that the design can't be opened. Other errors go to the caller, so a
    // database failure does not pass for lost access.
    if (!access && !access.failedWith(errNotFound)) return access.error();
    return access.has_value();
}

Result<json::Value> listNotifications(Call& call) {
    // The time is shown in whole seconds, but the order uses the full one, so notifications from
    // the same second stay in sequence.
    auto items = TRY(call.db.all<Item>(R"(
        SELECT n.id, n.kind, d.id, d.title, n.actor_name, n.thread_id, n.body, date_trunc('second', n.created_at),
               n.read_at IS NOT NULL
        FROM notifications n JOIN designs d ON d.id = n.design_id
        WHERE n.user_id = $1 AND d.deleted_at IS NULL ORDER BY n.created_at DESC LIMIT $2)",
                                       call.user.id, maxListed));
    // Remembers the answer for each design: 50 notifications on 3 designs take 3 access checks,
    // not 50.
    std::map<std::string, bool> openable;
    for (const Item& item : items) {
        if (!openable.contains(item.designId)) openable[item.designId] = TRY(canOpen(call, item.designId));
    }
    std::erase_if(items, [&](const Item& item) { return !openable.at(item.designId); });
    // Counts among the listed items, after those that can't be opened are gone, so it is at most
    // 50.
    return json::Object{{"notifications", items}, {"unread", std::ranges::count(items, false, &Item::read)}};
}

Result<json::Value> markRead(Call& call, const MarkReadRequest& request) {
    // Nothing was asked for, so there is no update and no signal to the person's clients.
    if (!request.all && request.ids.empty()) return json::Object();
    std::vector<std::string> ids;
    for (const std::string& text : request.ids) {
        // Malformed ids are skipped, and the valid ones beside them are still marked.
        if (auto id = canonicalUuid(text)) ids.push_back(std::move(*id));
    }
    // With `all` set the ids don't matter. Rows that were already read keep their first time, and
    // the user condition leaves other people's rows untouched.
    TRY(call.db.exec(
        "UPDATE notifications SET read_at = now() WHERE user_id = $1 AND read_at IS NULL AND ($2 OR id = ANY($3))",
        call.user.id, request.all, ids));
    notificationsChanged(call.server, call.user.id);
    return json::Object();
}

}  // namespace

void registerNotifications(Server& server) {
    // Both jobs hold the server by reference, so it must outlive the service that runs them. This
    // one sets the due times that the next one looks for.
    server.notify->addJob([&server](const Context& ctx) { return processCommentEvents(server, ctx); });
    server.notify->addJob([&server](const Context& ctx) { return sendCommentEmails(server, ctx); });

    handle(server, "Notifications.getSettings", getSettings);
    handle(server, "Notifications.setSettings", setSettings);
    handle(server, "Document.listPeople", listPeople);
    handle(server, "Notifications.list", listNotifications);
    handle(server, "Notifications.markRead", markRead);
    registerOptOut(server);
}

}  // namespace orvane::app
