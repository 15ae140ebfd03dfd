/*
 * Maps a provider's identity to a user id. A lookup by subject settles the usual case without a
 * transaction; otherwise one transaction either links the account with the same address or inserts
 * a new one. The SQL is the same for each provider but for the column with its subjects.
 */
#include "app/sso/linked_accounts.h"

#include <fmt/core.h>

#include "app/accounts/desktop_codes.h"
#include "app/accounts/email_address.h"
#include "base/text.h"

namespace orvane::app {
namespace {

/// The statements for the column that holds one provider's subjects.
struct Statements {
    // A column name cannot be a bound parameter, so it is joined into the text. In `link`, the
    // right-hand sides all see the old row: the password is dropped if the address was unverified
    // before this very update marks it verified. An avatar that is already there is kept.
    explicit Statements(db::Sql column)
        : find(db::Sql::join({"SELECT id FROM users WHERE ", column, " = $1"})),
          lockUnlinked(db::Sql::join({"SELECT id, email_verified_at IS NOT NULL FROM users WHERE email = $1 AND ",
                                      column, " IS NULL FOR NO KEY UPDATE"})),
          link(db::Sql::join({"UPDATE users SET ", column, R"( = $2,
              password_hash = CASE WHEN email_verified_at IS NOT NULL THEN password_hash END,
              email_verified_at = coalesce(email_verified_at, now()),
              avatar_url = coalesce(nullif(avatar_url, ''), nullif($3, ''))
              WHERE id = $1)"})),
          create(db::Sql::join({"INSERT INTO users(email, name, ", column, R"(, avatar_url, email_verified_at)
              VALUES ($1, $2, $3, nullif($4, ''), now()) RETURNING id)"})) {}

    db::Sql find, lockUnlinked, link, create;
};

// Each set is built once, on the first call, and lives as long as the program, so the reference
// stays valid. A new provider needs a column and a case here.
const Statements& statementsFor(Provider provider) {
    static const Statements google("google_sub");
    static const Statements oidc("oidc_sub");
    static const Statements saml("saml_name_id");
    switch (provider) {
        case Provider::google: return google;
        case Provider::oidc: return oidc;
        case Provider::saml: return saml;
    }
    std::unreachable();
}

// Read by `lockUnlinked`, so `verified` tells how the account stood before `link` changes it.
struct UnlinkedAccount {
    std::string id;
    bool verified = false;
};
BOOST_DESCRIBE_STRUCT(UnlinkedAccount, (), (id, verified))

Result<std::string> takeOverOrCreate(const db::Transaction& tx, const Statements& sql, const std::string& email,
                                     const sso::Identity& identity) {
    const std::string picture = storableText(identity.picture);
    // The row stays locked until the transaction ends. An address linked to another subject does
    // not match here and goes on to the insert, which fails on the address in use.
    if (const auto account = TRY(tx.maybe<UnlinkedAccount>(sql.lockUnlinked, email))) {
        // Before the update: setting a unique column blocks new sessions, so it would deadlock with a desktop
        // code that is being traded.
        if (!account->verified) TRY(signOutEverywhere(tx, account->id));
        TRY(tx.exec(sql.link, account->id, identity.subject, picture));
        return account->id;
    }
    const std::string spaced = storableName(identity.name);
    const std::string_view name = trim(spaced);
    return tx.one<std::string>(sql.create, email, std::string(name.empty() ? splitOnce(email, "@").before : name),
                               identity.subject, picture);
}

}  // namespace

Result<std::string> upsertLinkedUser(const db::Session& db, Provider provider, const sso::Identity& identity) {
    const Statements& sql = statementsFor(provider);
    // Matching by subject first keeps a linked person on the same account even after their address
    // changes at the provider.
    if (auto linked = TRY(db.maybe<std::string>(sql.find, identity.subject))) return *std::move(linked);

    // From here on the address alone decides whose account this is, so an unproven one must not
    // get further.
    if (!identity.emailVerified) return Error("the provider has not verified the address");
    const auto email = normalizeEmail(identity.email);
    if (!email) return Error(fmt::format("{} returned an invalid email", nameOf(provider)));
    auto tx = TRY(db.begin());
    std::string id = TRY(takeOverOrCreate(tx, sql, *email, identity));
    TRY(tx.commit());
    return id;
}

}  // namespace orvane::app
