#include "app/core/routes.h"
#include "app/sites/content.h"
#include "app/sites/form_rules.h"
#include "app/sites/handlers.h"
#include "app/sites/site.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr size_t maxReplySize = 20'000;
constexpr size_t maxFormIdCharacters = 24;
constexpr size_t maxAnswers = 8;
constexpr size_t maxLabelCharacters = 80;
constexpr size_t maxValueCharacters = 2000;
constexpr int maxListedReplies = 50;

struct Reply {
    std::string slug, formId, honey;
    bool once = false;
    std::vector<SiteFormField> fields;
};
BOOST_DESCRIBE_STRUCT(Reply, (), (slug, formId, honey, once, fields))

struct RepliesRequest {
    std::string designId, formId;
};
BOOST_DESCRIBE_STRUCT(RepliesRequest, (), (designId, formId))

enum class Taken { now, already };

Error errBadReply(std::string message) { return Error::refusal("INVALID", std::move(message)); }

std::string cleanText(std::string_view text) { return storableText(trim(text)); }

Result<Reply> readReply(http::Request& request) {
    constexpr json::Rules rules{.ignoreTrailingText = true, .depthLimit = json::maxRequestDepth};
    if (const auto body = request.readBody(maxReplySize)) {
        if (auto reply = json::decode<Reply>(*body, rules)) return reply;
    }
    return errBadReply("That reply could not be read.");
}

Result<> cleanSiteFields(std::vector<SiteFormField>& fields) {
    if (fields.empty() || fields.size() > maxAnswers) return errBadReply("Send between 1 and 8 answers.");
    for (auto& [label, value] : fields) {
        label = cleanText(label);
        value = cleanText(value);
        if (label.empty() || countCharacters(label) > maxLabelCharacters ||
            countCharacters(value) > maxValueCharacters) {
            return errBadReply("One of the answers is too long.");
        }
    }
    return {};
}

/// Every page of the site, each followed by a line feed.
Result<std::string> publishedFormHTML(const Context& ctx, const Server& server, std::string_view slug) {
    auto content = TRY(liveContent(server.db(ctx), slug)).version;
    if (!content) content = legacyContent(ctx, server, slug).value_or(SiteContent{.prefix = legacyPrefix(slug)});
    std::string html;
    for (const std::string& key : versionKeys(*content)) {
        if (const auto page = TRY(readIfStored(ctx, server, key))) html.append(*page).append("\n");
    }
    return html;
}

Result<Taken> storeReply(const db::Session& db, const Reply& reply, const std::string& ipHash) {
    const auto insert = [&](const db::Execer& into) {
        return into.exec(
            "INSERT INTO form_submissions(slug, form_id, ip_hash, fields) SELECT $1, $2, $3, $4 WHERE NOT ($5 AND "
            "EXISTS (SELECT FROM form_submissions WHERE slug = $1 AND form_id = $2 AND ip_hash = $3))",
            reply.slug, reply.formId, ipHash, json::Raw{json::encode(reply.fields)}, reply.once);
    };
    if (!reply.once) {
        TRY(insert(db));
        return Taken::now;
    }
    // One person's simultaneous posts take turns, so that each sees the row of the one before.
    auto tx = TRY(db.begin());
    TRY(tx.exec("SELECT pg_advisory_xact_lock(hashtext($1), hashtext($2))", reply.slug, ipHash));
    const bool inserted = TRY(insert(tx)) > 0;
    TRY(tx.commit());
    return inserted ? Taken::now : Taken::already;
}

Result<Taken> takeReply(const Server& server, SiteLimiters& limiters, http::Request& request,
                        std::string_view fixedSlug) {
    Reply reply = TRY(readReply(request));
    // Only a robot fills the hidden field, and it is not told that it was found out.
    if (!trim(reply.honey).empty()) return Taken::now;

    reply.slug = sanitizeWebsiteSlug(fixedSlug.empty() ? reply.slug : fixedSlug);
    reply.formId = cleanText(reply.formId);
    if (!isValidWebsiteSlug(reply.slug) || reply.formId.empty() ||
        countCharacters(reply.formId) > maxFormIdCharacters) {
        return errBadReply("This form is not on a published site.");
    }
    TRY(cleanSiteFields(reply.fields));
    if (!limiters.forms.allow("form:" + request.clientIP)) {
        return Error::refusal("RATE", "Too many replies from this connection. Try again later.", 429);
    }

    const db::Session db = server.db(request.ctx);
    const auto site = TRY(loadSite(db, reply.slug));
    if (!site || site->offline) return Error::refusal("NOT_FOUND", "This site is not published.", 404);
    const std::string html = TRY(publishedFormHTML(request.ctx, server, reply.slug));
    if (const auto problem = unmetRequired(html, reply.formId, reply.fields)) return errBadReply(*problem);
    return storeReply(db, reply, sha256Hex(request.clientIP));
}

void handleSiteForm(Server& server, SiteLimiters& limiters, http::Request& request, http::Response& response) {
    saveSiteForm(server, limiters, request, response, "");
}

Result<json::Value> formReplies(Call& call, const RepliesRequest& request) {
    const Access access = TRY(accessFor(call, request.designId));
    if (!canEdit(access.role)) return errForbidden("You can view this design but not its form replies.");
    const auto site = TRY(latestSite(call.db, access.design.id));
    if (!site) return resultOf({{"published", false}, {"replies", json::Array()}});

    const auto rows = TRY(call.db.all<std::tuple<std::string, Time, json::Raw>>(
        "SELECT id, created_at, fields FROM form_submissions WHERE slug = $1 AND form_id = $2 "
        "ORDER BY created_at DESC LIMIT $3",
        site->slug, cleanText(request.formId), maxListedReplies));
    json::Array replies;
    for (const auto& [id, at, stored] : rows) {
        if (const auto fields = json::decode<std::vector<SiteFormField>>(stored.text)) {
            replies.emplace_back(json::Object{{"id", id}, {"at", wholeSeconds(at)}, {"fields", *fields}});
        }
    }
    return resultOf({{"published", true}, {"replies", std::move(replies)}});
}

}  // namespace

void saveSiteForm(const Server& server, SiteLimiters& limiters, http::Request& request, http::Response& response,
                  std::string_view fixedSlug) {
    const auto taken = takeReply(server, limiters, request, fixedSlug);
    if (taken) {
        json::Object answer{{"ok", true}};
        if (*taken == Taken::already) answer["already"] = true;
        return writeJSON(response, 200, answer);
    }
    if (taken.error().isRefusal()) return writeError(request, response, taken.error());
    log::error("site form", {{"err", taken.error()}});
    writeJSON(response, 500, apiError("SERVER", "That reply could not be saved."));
}

void registerSiteForms(Server& server, const std::shared_ptr<SiteLimiters>& limiters) {
    route(server, "POST /api/site-forms", limiters, handleSiteForm);
    handle(server, "Website.formReplies", formReplies);
}

}  // namespace orvane::app
