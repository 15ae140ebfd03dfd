/*
 * Lists, installs and uninstalls apps, and decides which version of an app runs for a person.
 * Installing stores what the current version asks for, together with its version number, and later
 * decisions compare these grants with a manifest. A newer version therefore does not replace the
 * approved one by itself: the list offers it as an update, and installing again approves it.
 * activeApp applies the same rule when an app is about to be used.
 */
#include <fmt/core.h>

#include "app/apps/handlers.h"
#include "base/text.h"

namespace orvane::app {
namespace {

using apps::Manifest;
using apps::Names;

/// What a person approved for an app.
struct Grants {
    Names permissions;
    Names hosts;
    Names links;
    Names accounts;
    std::string version;

    // These fields are left out of the stored JSON when they are empty.
    static constexpr std::string_view omitEmpty[] = {"accounts", "version"};
};
BOOST_DESCRIBE_STRUCT(Grants, (), (permissions, hosts, links, accounts, version))

Grants grantsOf(const Manifest& manifest) {
    // Turns what a manifest asks for into the form in which approvals are stored, so that covers
    // can compare list with list.
    const std::string account = manifest.accountHost();
    return {manifest.permissions, manifest.hosts(), manifest.links, account.empty() ? Names() : Names{account},
            manifest.version};
}

// True if nothing is asked for beyond what was approved; the version plays no part. With `read`
// and `write` approved, a manifest asking for `read` is covered, and one asking for `read` and
// `export` is not.
bool covers(const Grants& grants, const Manifest& manifest) {
    const Grants asked = grantsOf(manifest);
    return std::ranges::all_of(std::array{&Grants::permissions, &Grants::hosts, &Grants::links, &Grants::accounts},
                               [&](auto list) { return apps::missing(asked.*list, grants.*list).empty(); });
}

/// People stay on the version that they approved for as long as the catalogue holds it.
apps::AppPointer runningVersion(const apps::Catalog& catalog, const apps::AppPointer& current, const Grants& grants) {
    const auto approved = catalog.version(current->manifest.id, grants.version);
    // Falling back to the current version can bring requests that were never approved, so callers
    // still have to check covers.
    return approved ? approved : current;
}

/// What the database knows about an app, from where one person stands.
struct Standing {
    int64_t users = 0;
    std::optional<Grants> grants;  ///< None unless the person installed it.
    bool connected = false;
};

Result<std::map<std::string, Standing>> loadStandings(const Call& call) {
    // The full joins keep an app that appears in any of the three sets. If three others installed
    // it and this person did not, the row has 3 users and no grants; an account left without any
    // install has 0 users.
    const auto rows = TRY(call.db.all<std::tuple<std::string, int64_t, std::optional<json::Raw>, bool>>(
        "SELECT app_id, coalesce(users, 0), grants, connected IS NOT NULL "
        "FROM (SELECT app_id, count(*) AS users FROM app_installs GROUP BY app_id) AS counts "
        "FULL JOIN (SELECT app_id, grants FROM app_installs WHERE user_id = $1) AS installs USING (app_id) "
        "FULL JOIN (SELECT app_id, true AS connected FROM app_accounts WHERE user_id = $1) AS accounts USING (app_id)",
        call.user.id));
    std::map<std::string, Standing> standings;
    for (const auto& [id, users, grants, connected] : rows) {
        Standing& standing = standings[id] = {.users = users, .connected = connected};
        // Grants that cannot be decoded fail the whole list instead of passing for an app that is
        // not installed.
        if (grants) standing.grants = TRY(json::decode<Grants>(grants->text));
    }
    return standings;
}

/// Grants without a version take the first one that they are seen to cover.
Result<> adoptVersion(const Call& call, const Manifest& current, Grants& grants) {
    if (!grants.version.empty() || !covers(grants, current)) return {};
    // Changed in memory as well as in the table, so that the listing built next already sees the
    // version.
    grants.version = current.version;
    // The condition checks again that the row has no version, so an approval stored in the
    // meantime is not overwritten.
    TRY(
        call.db.exec("UPDATE app_installs SET grants = $3 "
                     "WHERE user_id = $1 AND app_id = $2 AND coalesce(grants->>'version', '') = ''",
                     call.user.id, current.id, json::encode(grants)));
    return {};
}

/// The version, and what a person is asked to approve for it.
json::Object describeVersion(const Manifest& manifest) {
    json::Object fields{{"version", manifest.version},
                        {"whatsNew", manifest.whatsNew},
                        {"permissions", manifest.permissions.items()},
                        {"hosts", manifest.hosts()},
                        {"links", manifest.links.items()}};
    if (manifest.oauth) fields["account"] = manifest.accountHost();
    return fields;
}

json::Object describeListing(const Manifest& manifest) {
    // The version is part of the address, so pictures and the entry page come from the same
    // version as the texts around them.
    const auto addressOf = [&](std::string_view file) {
        return fmt::format("/app-frames/{}/{}/{}", manifest.id, manifest.version, escapePath(file));
    };
    Names screenshots;
    std::ranges::transform(manifest.screenshots, std::back_inserter(screenshots), addressOf);

    json::Object fields = describeVersion(manifest);
    fields.insert({{"id", manifest.id},
                   {"name", manifest.name},
                   {"developer", manifest.developer},
                   {"description", manifest.description},
                   {"category", manifest.category},
                   {"website", manifest.website},
                   {"support", manifest.support},
                   {"privacy", manifest.privacy},
                   {"hotlink", manifest.hotlinkHosts()},
                   {"entryUrl", addressOf(manifest.entry)},
                   {"screenshots", screenshots}});
    if (!manifest.icon.empty()) fields["iconUrl"] = addressOf(manifest.icon);
    return fields;
}

json::Object describeApp(const apps::Catalog& catalog, const apps::AppPointer& current, const Standing& standing) {
    const auto& grants = standing.grants;
    const apps::AppPointer running = grants ? runningVersion(catalog, current, *grants) : current;
    // Taken from the current version, even when the person still runs an older one.
    const Names settings = current->missingSecrets();

    json::Object entry = describeListing(running->manifest);
    entry.insert({{"needsSetup", !settings.empty()},
                  {"setupSettings", settings},
                  {"users", standing.users},
                  {"installed", grants.has_value()},
                  {"needsApproval", grants && !covers(*grants, running->manifest)}});
    if (running->manifest.oauth) entry["connected"] = standing.connected;
    if (grants) entry["granted"] = grants->permissions;
    // The versions can differ only when there are grants, since without them `running` is
    // `current`. That is why `grants` may be dereferenced below.
    if (running->manifest.version != current->manifest.version) {
        json::Object update = describeVersion(current->manifest);
        update["asksForMore"] = !covers(*grants, current->manifest);
        entry["update"] = std::move(update);
    }
    return entry;
}

Result<json::Value> list(Call& call, AppRuntime& runtime) {
    auto standings = TRY(loadStandings(call));
    const Names previews = runtime.visiblePreviews(call.user);
    std::vector<apps::AppPointer> shown = runtime.catalog.list();
    for (const std::string& id : previews) {
        // A preview that the catalogue no longer holds is skipped.
        if (auto preview = runtime.catalog.get(id)) shown.push_back(std::move(preview));
    }

    json::Array entries;
    for (const apps::AppPointer& app : shown) {
        // Creates an empty standing for an app that nobody has installed or connected.
        Standing& standing = standings[app->manifest.id];
        // Must come before describeApp, which picks the running version from the grants.
        if (standing.grants) TRY(adoptVersion(call, app->manifest, *standing.grants));
        json::Object entry = describeApp(runtime.catalog, app, standing);
        entry["preview"] = std::ranges::count(previews, app->manifest.id) > 0;
        entries.emplace_back(std::move(entry));
    }
    return json::Object{{"apps", std::move(entries)}};
}

Result<json::Value> install(Call& call, AppRuntime& runtime, const AppRef& request) {
    TRY(requireVerified(call.user));
    const auto app = runtime.catalog.get(request.appId);
    if (!app) return appNotFound();
    // A preview hidden from this person gets the same answer as an app that does not exist.
    if (apps::isPreview(request.appId) && std::ranges::count(runtime.visiblePreviews(call.user), request.appId) == 0) {
        return appNotFound();
    }
    // Also serves to approve an update: the old grants are replaced as a whole by what the current
    // version asks for, not merged with it.
    TRY(
        call.db.exec("INSERT INTO app_installs(user_id, app_id, grants) VALUES ($1, $2, $3) "
                     "ON CONFLICT (user_id, app_id) DO UPDATE SET grants = excluded.grants",
                     call.user.id, request.appId, json::encode(grantsOf(app->manifest))));
    return resultOf();
}

Result<json::Value> uninstall(Call& call, const AppRef& request) {
    // One statement removes both rows, so tokens cannot outlive the install through a failure in
    // between. PostgreSQL carries out the inner delete although nothing reads from it.
    TRY(
        call.db.exec("WITH account AS (DELETE FROM app_accounts WHERE user_id = $1 AND app_id = $2) "
                     "DELETE FROM app_installs WHERE user_id = $1 AND app_id = $2",
                     call.user.id, storableText(request.appId)));
    return resultOf();
}

}  // namespace

Result<apps::AppPointer> activeApp(const db::Execer& db, const AppRuntime& runtime, const User& user,
                                   std::string_view appId) {
    const auto current = runtime.catalog.get(appId);
    // An app that has left the catalogue stops running even for those who installed it. This and
    // the other ordinary reasons give a null pointer; errors are kept for a failed query or
    // unreadable grants.
    if (!current) return apps::AppPointer();
    const auto stored =
        TRY(db.maybe<json::Raw>("SELECT grants FROM app_installs WHERE user_id = $1 AND app_id = $2", user.id, appId));
    if (!stored) return apps::AppPointer();
    const Grants grants = TRY(json::decode<Grants>(stored->text));
    const auto running = runningVersion(runtime.catalog, current, grants);
    // Needed even after an install, because the version running may be a fallback that the person
    // never approved.
    return covers(grants, running->manifest) ? running : nullptr;
}

void registerAppInstalls(Server& server, const std::shared_ptr<AppRuntime>& runtime) {
    handle(server, "Apps.list", runtime, list);
    handle(server, "Apps.install", runtime, install);
    handle(server, "Apps.uninstall", uninstall);
}

}  // namespace orvane::app
