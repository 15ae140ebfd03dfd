/*
 * Issues, mails and redeems the single-use links for verifying an address and resetting a
 * password. `sendLink` checks the mail allowance and leaves the rest to a background task, which
 * stores a new token and then mails it. The table holds only the token's hash, so each lookup
 * hashes what the visitor brings.
 */
#include "app/accounts/email_tokens.h"

#include "auth/token.h"
#include "base/log.h"
#include "mail/email.h"
#include "notify/service.h"

namespace orvane::app {
namespace {

// Covers the whole task, storing the token as well as sending the mail, since both run under one
// context.
constexpr Duration sendLimit = 45s;

// These names are stored with the tokens, so changing one makes the links already mailed stop
// working.
std::string_view nameOf(LinkPurpose purpose) {
    return purpose == LinkPurpose::verifyEmail ? "verify_email" : "reset_password";
}

// The mails below state these times in words, so change both together.
Duration lifetimeOf(LinkPurpose purpose) { return purpose == LinkPurpose::verifyEmail ? 24h : 1h; }

/// The token $1 of the purpose $2 as it still works, joined to its account as u.
constexpr db::Sql working = R"(
    t.token_hash = $1 AND t.purpose = $2 AND t.used_at IS NULL AND t.expires_at > now()
    AND u.id = t.user_id AND u.email = t.email)";

mail::Email verificationEmail(const std::string& publicUrl, std::string_view token) {
    return {
        .subject = "Verify your Orvane email",
        .preheader = "Confirm your email to start sharing designs.",
        .heading = "Confirm your email",
        .lines = {"Welcome to Orvane! Confirm this is your email address so you can share designs and publish photos."},
        .button = {"Verify email", publicUrl + "/api/auth/verify?token=" + urlEscape(token)},
        .notes = {"The link works once and expires in 24 hours. If you didn't create an Orvane account, you can ignore "
                  "this email."},
    };
}

// This link opens a page, where the new password is typed, while the verification link goes
// straight to the API.
mail::Email resetEmail(const std::string& publicUrl, std::string_view token) {
    return {
        .subject = "Reset your Orvane password",
        .preheader = "Choose a new password for your account.",
        .heading = "Reset your password",
        .lines = {"Someone asked to reset the password for this account. Choose a new one with the button below."},
        .button = {"Choose a new password", publicUrl + "/reset-password?token=" + urlEscape(token)},
        .notes = {"The link works once and expires in 1 hour. Resetting signs you out everywhere.",
                  "If you didn't ask for this, ignore this email — your password won't change."},
    };
}

Result<std::string> issueToken(const Server& server, const Context& ctx, const User& user, LinkPurpose purpose) {
    std::string token = auth::newToken();
    // One transaction holds both statements: if the insert fails, the older link is not retired
    // and still works.
    auto tx = TRY(server.db(ctx).begin());
    TRY(retireTokens(tx, user.id, purpose));
    // The address is stored with the token because `working` compares it with the account's
    // current one: after a change of address, the old link is dead.
    TRY(tx.exec("INSERT INTO email_tokens(token_hash, user_id, purpose, email, expires_at) VALUES ($1, $2, $3, $4, $5)",
                db::Bytes{auth::hashToken(token)}, user.id, nameOf(purpose), user.email,
                after(server.clock.now(), lifetimeOf(purpose))));
    // Committed before the mail is sent, so the link works by the time it arrives. If sending then
    // fails, the earlier links are retired all the same.
    TRY(tx.commit());
    return token;
}

void deliverLink(const Server& server, const Context& ctx, const User& user, LinkPurpose purpose) {
    const auto token = issueToken(server, ctx, user, purpose);
    if (!token) return log::error("email token", {{"err", token.error()}});

    const std::string& publicUrl = server.cfg.publicUrl;
    mail::Email email =
        purpose == LinkPurpose::verifyEmail ? verificationEmail(publicUrl, *token) : resetEmail(publicUrl, *token);
    email.to = user.email;
    email.greeting = "Hi " + mail::firstName(user.name) + ",";
    if (const auto sent = server.notify->sendNow(ctx, email.message(publicUrl)); !sent) {
        log::error("send email", {{"purpose", nameOf(purpose)}, {"err", sent.error()}});
    }
}

}  // namespace

// True means that the task was started, not that the mail was sent.
bool sendLink(Server& server, const User& user, LinkPurpose purpose) {
    const MailKind kind = purpose == LinkPurpose::verifyEmail ? MailKind::verification : MailKind::reset;
    if (!server.allowMail(kind, user.email)) return false;
    // The task can outlive the request, so it has its own copy of the user. It only refers to the
    // server, so the scheduler must stop before the server is destroyed.
    server.scheduler.spawn([&server, user, purpose](const Context& ctx) {
        deliverLink(server, ctx.withTimeout(sendLimit), user, purpose);
    });
    return true;
}

Result<std::optional<std::string>> consumeToken(const db::Transaction& tx, std::string_view token,
                                                LinkPurpose purpose) {
    // The check and the marking are one statement, so of two requests with the same token only one
    // gets the account: the other waits for the row, then finds `used_at` set.
    static const db::Sql consume = db::Sql::join(
        {"UPDATE email_tokens t SET used_at = now() FROM users u WHERE ", working, " RETURNING t.user_id"});
    return tx.maybe<std::string>(consume, db::Bytes{auth::hashToken(token)}, nameOf(purpose));
}

// The answer can be out of date by the next statement, so a caller that acts on it must still call
// `consumeToken` and check its result.
Result<std::optional<std::string>> tokenAccount(const db::Execer& db, std::string_view token, LinkPurpose purpose) {
    static const db::Sql select = db::Sql::join({"SELECT t.user_id FROM email_tokens t, users u WHERE ", working});
    return db.maybe<std::string>(select, db::Bytes{auth::hashToken(token)}, nameOf(purpose));
}

// This can recognise a spent link because using or retiring a token only marks its row and does
// not delete it.
Result<bool> wasIssuedTo(const db::Execer& db, std::string_view token, LinkPurpose purpose, std::string_view userId) {
    return db.one<bool>(
        "SELECT EXISTS (SELECT FROM email_tokens WHERE token_hash = $1 AND purpose = $2 AND user_id = $3)",
        db::Bytes{auth::hashToken(token)}, nameOf(purpose), userId);
}

Result<> retireTokens(const db::Transaction& tx, std::string_view userId, LinkPurpose purpose) {
    // Tokens already used are skipped, so they keep the time of their use.
    TRY(tx.exec("UPDATE email_tokens SET used_at = now() WHERE user_id = $1 AND purpose = $2 AND used_at IS NULL",
                userId, nameOf(purpose)));
    return {};
}

}  // namespace orvane::app
