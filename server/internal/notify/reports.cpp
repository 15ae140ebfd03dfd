/*
 * Verifies signed delivery reports, reads from them which addresses to stop, and records those in
 * the database. `suppressionsIn` checks no signature, so `validReport` has to accept the same body
 * first. Each address found then goes to `suppress`.
 */
#include "notify/reports.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/log.h"
#include "base/text.h"
#include "json/decode.h"

namespace orvane::notify {
namespace {

constexpr std::chrono::minutes timestampTolerance{5};

struct Bounce {
    std::string type;
};
BOOST_DESCRIBE_STRUCT(Bounce, (), (type))

struct ReportData {
    std::vector<std::string> to;
    Bounce bounce;
};
BOOST_DESCRIBE_STRUCT(ReportData, (), (to, bounce))

struct Report {
    std::string type;
    ReportData data;
};
BOOST_DESCRIBE_STRUCT(Report, (), (type, data))

bool isFresh(std::string_view timestamp, Time now) {
    const auto seconds = parseInteger(timestamp);
    // The distance counts in both directions, so a sender's clock may be ahead or behind: 300
    // seconds pass, 301 do not. The bound also limits how long a captured report can be replayed.
    return seconds && std::chrono::abs(wholeSeconds(now) - fromUnixSeconds(*seconds)) <= timestampTolerance;
}

std::optional<SuppressionReason> reasonOf(const Report& report) {
    if (report.type == "email.complained") return SuppressionReason::complaint;
    // A transient bounce may clear up by itself and stops nothing. Any other type, an empty one
    // included, counts as lasting.
    if (report.type == "email.bounced" && !equalFold(report.data.bounce.type, "transient")) {
        return SuppressionReason::bounce;
    }
    return std::nullopt;
}

}  // namespace

bool validReport(std::string_view secret, const SignedReport& report, Time now) {
    if (report.id.empty() || !isFresh(report.timestamp, now)) return false;
    const auto key = decodeBase64(withoutPrefix(secret, "whsec_"));
    if (!key || key->empty()) return false;  // Anyone can sign with an empty key.
    // The signature covers id, timestamp and body joined by dots. The body must be the bytes as
    // received, since JSON parsed and written again could differ and fail.
    const std::string expected =
        encodeBase64(hmacSha256(*key, fmt::format("{}.{}.{}", report.id, report.timestamp, report.body)));
    // The header may hold several entries separated by spaces, each a version and a signature such
    // as "v1,abc=". One matching "v1" entry is enough; other versions are passed over.
    return std::ranges::any_of(splitWords(report.signatures), [&](std::string_view entry) {
        const Halves halves = splitOnce(entry, ",");
        return halves.before == "v1" && constantTimeEqual(halves.after, expected);
    });
}

Result<std::vector<Suppression>> suppressionsIn(std::string_view body) {
    const auto report = TRY(json::decode<Report>(body));
    std::vector<Suppression> suppressions;
    if (const auto reason = reasonOf(report)) {
        for (const std::string& address : report.data.to) suppressions.push_back({address, *reason});
    }
    return suppressions;
}

Result<> suppress(const db::Execer& db, const Suppression& suppression) {
    const std::string_view reason = suppression.reason == SuppressionReason::bounce ? "bounce" : "complaint";
    // PostgreSQL runs the INSERT although the UPDATE does not refer to it, so the address is
    // recorded and its pending mail stopped in one statement. A row already being sent is left to
    // its sender.
    TRY(db.exec(R"(
        WITH stopped AS (INSERT INTO email_suppressions(address, reason) VALUES ($1, $2) ON CONFLICT DO NOTHING)
        UPDATE notification_outbox SET status = 'suppressed', body_text = '', body_html = '', locked_until = NULL
        WHERE recipient = $1 AND status = 'pending')",
                storableText(toLower(trim(suppression.address))), reason));
    log::warn("email address stopped", {{"reason", reason}});
    return {};
}

}  // namespace orvane::notify
