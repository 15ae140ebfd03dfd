/*
 * Gives administrators their side of the portal: the review queue, invitations, reports about
 * apps, and removing or restoring an app. `AdminMethods` wraps each method so that the
 * administrator check runs on every call, which is why the methods don't check it themselves.
 * Decisions about versions and apps go through `portal.change`; invitations and reports touch only
 * their own tables and use the call's database handle. State changes are guarded in the SQL, so
 * the number of matching rows decides the answer where it matters.
 */
#include "app/portal/handlers.h"
#include "base/text.h"
#include "base/uuid.h"

namespace orvane::app {
namespace {

// Counted in characters, while the two limits below are compared with `size()` and so count bytes.
constexpr size_t maxNoteLength = 2000;
constexpr size_t maxEmailSize = 254;
constexpr size_t maxReasonSize = 1000;

// The base is named in the description below as well, so `appId` and `version` are part of the
// same payload as `approve` and `note`.
struct ReviewRequest : PortalVersionRef {
    bool approve = false;
    std::string note;
};
BOOST_DESCRIBE_STRUCT(ReviewRequest, (PortalVersionRef), (approve, note))

struct InviteRequest {
    std::string email;
};
BOOST_DESCRIBE_STRUCT(InviteRequest, (), (email))

struct ResolveRequest {
    std::string appId, userId;
};
BOOST_DESCRIBE_STRUCT(ResolveRequest, (), (appId, userId))

struct RemoveRequest {
    std::string appId, reason;
};
BOOST_DESCRIBE_STRUCT(RemoveRequest, (), (appId, reason))

struct Submission {
    std::string appId, version;
    // Kept as raw JSON here and decoded in `queueItem`, so the row can be read without knowing the
    // manifest's shape.
    json::Raw manifest;
    std::string previewId;
    Time uploadedAt;
    std::string ownerEmail;
};
// The members stand in the order of the columns that `reviewQueue` selects. `Report` and `Listing`
// pair with their queries in the same way, so a member and its column must move together.
BOOST_DESCRIBE_STRUCT(Submission, (), (appId, version, manifest, previewId, uploadedAt, ownerEmail))

struct Report {
    std::string appId, userId, reason, email;
    Time createdAt;
};
BOOST_DESCRIBE_STRUCT(Report, (), (appId, userId, reason, email, createdAt))

struct Listing {
    std::string id, ownerEmail;
    bool removed = false;
    // `approved` is a joined list and not a flag: "1.0, 1.1" for two approved versions, empty for
    // none.
    std::string removedReason, approved;
};
BOOST_DESCRIBE_STRUCT(Listing, (), (id, ownerEmail, removed, removedReason, approved))

/// An empty one when the app has no approved version.
Result<apps::Manifest> approvedManifest(const db::Execer& db, std::string_view appId) {
    const std::string version = TRY(newestApproved(db, appId));
    if (version.empty()) return apps::Manifest();
    const auto stored = TRY(
        db.one<json::Raw>("SELECT manifest FROM portal_versions WHERE app_id = $1 AND version = $2", appId, version));
    return json::decode<apps::Manifest>(stored.text);
}

Result<json::Value> queueItem(const db::Execer& db, const Submission& submission) {
    const auto manifest = TRY(json::decode<apps::Manifest>(submission.manifest.text));
    // The base for `newPermissions`, `newHosts` and `newLinks`. If the approved version has host A
    // and the submission has A and B, `newHosts` holds B. For a first submission the base is
    // empty, so everything it asks for counts as new and `previousVersion` is "".
    const auto previous = TRY(approvedManifest(db, submission.appId));
    return json::Object{{"appId", submission.appId},
                        {"version", submission.version},
                        {"ownerEmail", submission.ownerEmail},
                        {"previewId", submission.previewId},
                        {"uploadedAt", wholeSeconds(submission.uploadedAt)},
                        {"previousVersion", previous.version},
                        {"name", manifest.name},
                        {"developer", manifest.developer},
                        {"description", manifest.description},
                        {"whatsNew", manifest.whatsNew},
                        {"permissions", manifest.permissions.items()},
                        {"hosts", manifest.hosts()},
                        {"links", manifest.links.items()},
                        {"secrets", manifest.secrets.items()},
                        {"account", manifest.accountHost()},
                        {"newPermissions", apps::missing(manifest.permissions, previous.permissions)},
                        {"newHosts", apps::missing(manifest.hosts(), previous.hosts())},
                        {"newLinks", apps::missing(manifest.links, previous.links)}};
}

Result<json::Value> reviewQueue(Call& call) {
    // Oldest first, so nobody is overtaken. A removed app's submission is left out but keeps its
    // status, and so returns to the queue if the app is restored.
    const auto submissions = TRY(call.db.all<Submission>(
        "SELECT v.app_id, v.version, v.manifest, v.preview_id, v.uploaded_at, u.email::text "
        "FROM portal_versions v JOIN portal_apps a ON a.id = v.app_id JOIN users u ON u.id = a.owner_id "
        "WHERE v.status = 'submitted' AND a.removed_at IS NULL ORDER BY v.uploaded_at"));
    json::Array queue;
    // Each item runs its own queries for the approved version, and one that fails makes the whole
    // call fail.
    for (const Submission& submission : submissions) queue.push_back(TRY(queueItem(call.db, submission)));
    return json::Object{{"queue", std::move(queue)}};
}

Result<json::Value> review(Call& call, PortalState& portal, const ReviewRequest& request) {
    // Trimmed before it is measured, so a note of spaces counts as empty: that is refused for a
    // rejection and accepted for an approval, which needs no note.
    const std::string note = storableText(trim(request.note));
    if (countCharacters(note) > maxNoteLength || (!request.approve && note.empty())) {
        return errorResult("INVALID", "Tell the developer what to change, in up to 2000 characters.");
    }
    // Only a version still waiting is changed. If two administrators decide at the same time, the
    // first decision stands and the second gets the conflict; likewise for a version that was
    // never submitted.
    const bool changed = TRY(
        portal.change("UPDATE portal_versions SET status = $3, review_note = $4, reviewed_by = $5, reviewed_at = now() "
                      "WHERE app_id = $1 AND version = $2 AND status = 'submitted'",
                      storableText(request.appId), storableText(request.version),
                      request.approve ? "approved" : "rejected", note, call.user.id));
    return changed ? resultOf() : errorResult("CONFLICT", "That version isn't waiting for review.");
}

Result<json::Value> invites(Call& call) {
    const auto emails = TRY(call.db.all<std::string>("SELECT email FROM developer_invites ORDER BY invited_at DESC"));
    return json::Object{{"emails", emails}};
}

// Shared by `invite` and `uninvite`, so both arrive at the same stored form whatever the capitals
// and outer spaces. If they differed, an invitation could be added that the same input wouldn't
// remove.
std::string invitedAddress(const InviteRequest& request) { return storableText(toLower(trim(request.email))); }

Result<json::Value> invite(Call& call, PortalState& /*portal*/, const InviteRequest& request) {
    const std::string email = invitedAddress(request);
    // A rough check for typing slips, not proof that the address exists.
    if (!email.contains('@') || email.size() > maxEmailSize) {
        return errorResult("INVALID", "That doesn't look like an email address.");
    }
    // Inviting the same address again succeeds and changes nothing, so the first inviter stays on
    // record.
    TRY(call.db.exec("INSERT INTO developer_invites(email, invited_by) VALUES ($1, $2) ON CONFLICT DO NOTHING", email,
                     call.user.id));
    return resultOf();
}

Result<json::Value> uninvite(Call& call, PortalState& /*portal*/, const InviteRequest& request) {
    // Succeeds too when there was no such invitation, since the outcome is the same.
    TRY(call.db.exec("DELETE FROM developer_invites WHERE email = $1", invitedAddress(request)));
    return resultOf();
}

Result<json::Value> reports(Call& call) {
    // Only open reports, the newest 200. With 250 open, the oldest 50 come into view as newer ones
    // are resolved.
    const auto open = TRY(
        call.db.all<Report>("SELECT r.app_id, r.user_id, r.reason, u.email::text, date_trunc('second', r.created_at) "
                            "FROM app_reports r JOIN users u ON u.id = r.user_id "
                            "WHERE r.resolved_at IS NULL ORDER BY r.created_at DESC LIMIT 200"));
    return json::Object{{"reports", open}};
}

Result<json::Value> resolveReport(Call& call, PortalState& /*portal*/, const ResolveRequest& request) {
    // Checked before the query, so a malformed id is answered as an invalid request and not as a
    // database failure.
    const auto userId = canonicalUuid(request.userId);
    if (!userId) return errInvalid("Invalid request: userId must be a UUID.");
    // The test for NULL keeps the time of the first resolution when the call is repeated. A report
    // that doesn't exist gives the same success.
    TRY(call.db.exec(
        "UPDATE app_reports SET resolved_at = now() WHERE app_id = $1 AND user_id = $2 AND resolved_at IS NULL",
        storableText(request.appId), *userId));
    return resultOf();
}

Result<json::Value> allApps(Call& call) {
    // `string_agg` over no rows is NULL, which `coalesce` turns into the empty string that
    // `approved` expects. Removed apps are listed as well, so they can be found and restored.
    const auto listings =
        TRY(call.db.all<Listing>("SELECT a.id, u.email::text, a.removed_at IS NOT NULL, a.removed_reason, "
                                 "coalesce((SELECT string_agg(version, ', ' ORDER BY uploaded_at) FROM portal_versions "
                                 "WHERE app_id = a.id AND status = 'approved'), '') "
                                 "FROM portal_apps a JOIN users u ON u.id = a.owner_id ORDER BY a.created_at DESC"));
    return json::Object{{"apps", listings}};
}

Result<json::Value> removeApp(Call& /*call*/, PortalState& portal, const RemoveRequest& request) {
    // A view into the request, which outlives its use here. The length is taken after trimming, so
    // outer spaces don't count.
    const std::string_view reason = trim(request.reason);
    if (reason.empty() || reason.size() > maxReasonSize) {
        return errorResult("INVALID", "Give a reason. The developer will see it.");
    }
    // Marks the row and deletes nothing: versions, keys and owner stay, which is what makes
    // `restoreApp` possible. Removing an app a second time replaces the time and the reason.
    const bool found = TRY(portal.change("UPDATE portal_apps SET removed_at = now(), removed_reason = $2 WHERE id = $1",
                                         storableText(request.appId), storableText(reason)));
    if (found) return resultOf();
    return errorResult("NOT_FOUND", "That app wasn't listed through the portal, so it is managed in APPS_DIR.");
}

Result<json::Value> restoreApp(Call& /*call*/, PortalState& portal, const AppRef& request) {
    // Clears both marks that `removeApp` sets. The result isn't looked at, so an app that wasn't
    // removed, or an unknown id, also gives success.
    TRY(portal.change("UPDATE portal_apps SET removed_at = NULL, removed_reason = '' WHERE id = $1",
                      storableText(request.appId)));
    return resultOf();
}

/// Adds methods that only administrators reach. As elsewhere, a malformed payload is refused first.
struct AdminMethods {
    Server& server;
    std::shared_ptr<PortalState> portal;

    static json::Object refusal() { return errorResult("NOT_PERMITTED", "Only an administrator can do that."); }

    void add(const std::string& name, Result<json::Value> (*method)(Call&)) const {
        // The check runs when the method is called, so it goes by the caller of that moment. These
        // methods take no input, and a payload is ignored.
        server.rpc[name] = [method](Call& call, std::string_view /*payload*/) {
            return isAdmin(call.server.cfg, call.user) ? method(call) : refusal();
        };
    }

    template <class Request>
    void add(const std::string& name, Result<json::Value> (*method)(Call&, PortalState&, const Request&)) const {
        // Each handler takes its own share of the portal, because the `AdminMethods` object is a
        // local of `registerReview` and is gone by the time a call arrives.
        server.rpc[name] = [method, state = portal](Call& call, std::string_view payload) -> Result<json::Value> {
            const auto request = TRY(decode<Request>(payload));
            return isAdmin(call.server.cfg, call.user) ? method(call, *state, request) : refusal();
        };
    }
};

}  // namespace

void registerReview(Server& server, const std::shared_ptr<PortalState>& portal) {
    const AdminMethods methods{server, portal};
    // The function's parameters pick the overload: one that takes only a `Call` gets the form
    // without a payload, the others have their request type deduced from the last parameter.
    methods.add("Developer.reviewQueue", reviewQueue);
    methods.add("Developer.review", review);
    methods.add("Developer.invites", invites);
    methods.add("Developer.invite", invite);
    methods.add("Developer.uninvite", uninvite);
    methods.add("Developer.reports", reports);
    methods.add("Developer.resolveReport", resolveReport);
    methods.add("Developer.allApps", allApps);
    methods.add("Developer.removeApp", removeApp);
    methods.add("Developer.restoreApp", restoreApp);
}

}  // namespace orvane::app
