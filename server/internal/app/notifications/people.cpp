/*
 * Reads the accounts to notify, by design or by id, and publishes the event that makes a person's
 * windows fetch again; the event carries no data.
 */
#include "app/notifications/people.h"

#include "app/designs/access.h"

namespace orvane::app {
namespace {

// Columns fill `User` by position, with '' where the avatar goes. `ANY($1)` takes an array, so a
// single person is looked up as an array of one.
constexpr db::Sql selectPeople =
    "SELECT id, email, name, '', email_verified_at IS NOT NULL FROM users WHERE id = ANY($1)";

}  // namespace

Result<std::vector<User>> notifyAudience(const db::Execer& db, std::string_view designId) {
    return db.all<User>(selectPeople, TRY(designAudience(db, designId)));
}

Result<User> notifyPerson(const db::Execer& db, std::string_view userId) {
    return db.one<User>(selectPeople, std::array{userId});
}

void notificationsChanged(const Server& server, const std::string& userId) {
    server.rt->publish({userId}, {"Notifications", "changed", json::Object()});
}

}  // namespace orvane::app
