#include "app/accounts/desktop_codes.h"

#include "app/core/sessions.h"
#include "auth/token.h"

namespace orvane::app {
namespace {

constexpr Duration codeLifetime = 60s;

Result<std::string> takeCode(const db::Execer& db, std::string_view code) {
    return db.one<std::string>(
        "DELETE FROM desktop_codes WHERE code_hash = $1 AND expires_at > now() RETURNING user_id",
        db::Bytes{auth::hashToken(code)});
}

}  // namespace

Result<std::string> issueDesktopCode(const Server& server, const http::Request& request, std::string_view userId) {
    std::string code = auth::newToken();
    auto tx = TRY(server.db(request.ctx).begin());
    // Waits for a `signOutEverywhere` in progress, after which the next statement finds no session.
    TRY(tx.exec("SELECT FROM users WHERE id = $1 FOR SHARE", userId));
    const int64_t issued = TRY(tx.exec(R"(
        INSERT INTO desktop_codes(code_hash, user_id, expires_at)
        SELECT $1, user_id, $2 FROM sessions WHERE token_hash = $3 AND user_id = $4)",
                                       db::Bytes{auth::hashToken(code)}, after(server.clock.now(), codeLifetime),
                                       db::Bytes{auth::hashToken(sessionToken(request))}, userId));
    if (issued == 0) return Error("the session has ended");
    TRY(tx.commit());
    return code;
}

Result<std::string> consumeDesktopCode(const Server& server, const Context& ctx, std::string_view code,
                                       std::string_view userAgent) {
    auto tx = server.db(ctx).begin();
    if (!tx) return tx.error().also(errCodeUnusable);
    const auto userId = takeCode(*tx, code);
    if (!userId) return db::isNoRows(userId.error()) ? Error(errCodeUnusable) : userId.error().also(errCodeUnusable);

    auto token = createSession(server, *tx, *userId, userAgent);
    if (token) {
        TRY(tx->commit());
    } else {
        tx->rollback();
        ignore(takeCode(server.db(ctx), code));  // Should this fail too, the code expires within the minute.
    }
    return token;
}

Result<> signOutEverywhere(const db::Transaction& tx, std::string_view userId) {
    // The order matters. The lock keeps new codes from being issued; deleting the codes waits for those that
    // are being traded; and only then are all the sessions there to be deleted.
    TRY(tx.exec("SELECT FROM users WHERE id = $1 FOR NO KEY UPDATE", userId));
    TRY(tx.exec("DELETE FROM desktop_codes WHERE user_id = $1", userId));
    TRY(tx.exec("DELETE FROM sessions WHERE user_id = $1", userId));
    return {};
}

}  // namespace orvane::app
