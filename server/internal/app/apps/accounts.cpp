/*
 * Connects a person's account at an app's provider by OAuth and keeps its tokens, encrypted, in
 * `app_accounts`. Connecting takes three steps: accountConnect stores a short-lived state and
 * returns an address on this server, handleAppConnect sends the browser on to the provider, and
 * handleAppConnectDone uses up the state and trades the code for tokens. Afterwards accountToken
 * hands out the access token, renewing it first when it is about to expire. Renewals take turns,
 * and write only over the row that they loaded.
 */
#include <fmt/core.h>

#include "app/apps/handlers.h"
#include "app/core/routes.h"
#include "app/core/sessions.h"
#include "apps/embedded.h"
#include "auth/token.h"
#include "base/log.h"
#include "base/text.h"

namespace orvane::app {
namespace {

constexpr Duration stateLifetime = 15min;
// How long before its expiry a token already counts as expiring, so that it does not run out
// during the request it is fetched for.
constexpr Duration refreshMargin = 60s;
// Covers the whole renewal, so it must stay longer than the exchange alone: the row is also loaded
// and stored within it.
constexpr Duration refreshLimit = apps::exchangeLimit + 15s;

/// One person's row of `app_accounts` for one app.
class StoredAccount {
public:
    // The ciphertext is kept beside the tokens because replace and forget compare it with the row
    // to tell whether anything has changed.
    struct Loaded {
        apps::Tokens tokens;
        std::string ciphertext;
    };

    // Keeps references and views rather than copies, so the session, runtime, user and app must
    // all outlive this object.
    StoredAccount(const db::Execer& db, const AppRuntime& runtime, const User& user, const apps::App& app)
        : db_(db), cipher_(runtime.keyCipher), userId_(user.id), appId_(app.manifest.id) {}

    /// A row that does not open counts as none.
    Result<std::optional<Loaded>> load() const {
        auto ciphertext = TRY(db_.maybe<std::string>(
            "SELECT ciphertext FROM app_accounts WHERE user_id = $1 AND app_id = $2", userId_, appId_));
        if (!ciphertext) return std::nullopt;
        auto tokens = json::decode<apps::Tokens>(cipher_.open(*ciphertext, place()).value_or(""));
        if (!tokens) return std::nullopt;
        return Loaded{*std::move(tokens), *std::move(ciphertext)};
    }

    // Overwrites whatever is there, unlike replace, because the person has just connected anew.
    Result<> save(const apps::Tokens& tokens) const {
        const std::string sealed = TRY(seal(tokens));
        TRY(
            db_.exec("INSERT INTO app_accounts(user_id, app_id, ciphertext) VALUES ($1, $2, $3) "
                     "ON CONFLICT (user_id, app_id) DO UPDATE SET ciphertext = excluded.ciphertext, updated_at = now()",
                     userId_, appId_, db::Bytes{sealed}));
        return {};
    }

    /// These two leave the row alone unless it is still what was loaded: the person may have disconnected, or
    /// connected anew, while the provider was being asked.
    Result<int64_t> replace(const Loaded& loaded, const apps::Tokens& tokens) const {
        // Returns the number of rows changed; 0 means that the row is gone or holds other tokens
        // by now, which is not an error.
        const std::string sealed = TRY(seal(tokens));
        return db_.exec(
            "UPDATE app_accounts SET ciphertext = $4, updated_at = now() "
            "WHERE user_id = $1 AND app_id = $2 AND ciphertext = $3",
            userId_, appId_, db::Bytes{loaded.ciphertext}, db::Bytes{sealed});
    }
    Result<int64_t> forget(const Loaded& loaded) const {
        return db_.exec("DELETE FROM app_accounts WHERE user_id = $1 AND app_id = $2 AND ciphertext = $3", userId_,
                        appId_, db::Bytes{loaded.ciphertext});
    }

private:
    // Passed to the cipher both when sealing and when opening, so the two must agree on it. For
    // user `u1` and app `notes` it is `account/u1/notes`.
    std::string place() const { return fmt::format("account/{}/{}", userId_, appId_); }
    Result<std::string> seal(const apps::Tokens& tokens) const { return cipher_.seal(json::encode(tokens), place()); }

    const db::Execer& db_;
    const apps::KeyCipher& cipher_;
    std::string_view userId_;
    std::string_view appId_;
};

// Tokens without an expiry are never renewed. At 12:00:00 a token that ends at 12:00:50 counts as
// expiring, since that is before 12:01:00; one that ends at 12:01:00 exactly does not.
bool expiring(const Server& server, const apps::Tokens& tokens) {
    return tokens.expires && *tokens.expires < after(server.clock.now(), refreshMargin);
}

/// Renews the stored tokens, or forgets an account that cannot be renewed.
Result<> refreshAccount(const Call& call, AppRuntime& runtime, const apps::App& app) {
    // The wait for a turn still ends with the caller's context; only the work after it is detached
    // from the caller.
    const auto turn = TRY(runtime.refresh.acquire(call.ctx));
    // The provider may retire the old token as it answers, so the new one is stored even if the caller has left.
    const Context ctx = Context::detached(refreshLimit);
    const db::Session db = call.server.db(ctx);
    const StoredAccount account(db, runtime, call.user, app);

    // Loaded again now that the turn has come: the call that held the slot before may have renewed
    // this very token, and then there is nothing left to do.
    const auto loaded = TRY(account.load());
    if (!loaded || !expiring(call.server, loaded->tokens)) return {};
    const std::string& token = loaded->tokens.refresh;
    // Without a refresh token there is nothing to ask the provider, so this takes the same path as
    // a refusal and the account is forgotten.
    const auto renewed = token.empty() ? apps::errProviderRefused : runtime.oauth.refresh(ctx, app, token);
    // Other failures, such as an unreachable provider, may pass, so they keep the stored account
    // for a later try.
    if (!renewed && !renewed.failedWith(apps::errProviderRefused)) return renewed.error();
    // The row count is ignored on purpose: if the row changed meanwhile, the newer state stands,
    // and freshToken reads it next.
    TRY(renewed ? account.replace(*loaded, *renewed) : account.forget(*loaded));
    return {};
}

Result<std::string> freshToken(const Call& call, AppRuntime& runtime, const apps::App& app) {
    const StoredAccount account(call.db, runtime, call.user, app);
    auto loaded = TRY(account.load());
    if (loaded && expiring(call.server, loaded->tokens)) {
        TRY(refreshAccount(call, runtime, app));
        // Read again rather than handed over, as the row may have been renewed by another call,
        // replaced by a new connection or deleted.
        loaded = TRY(account.load());
    }
    return loaded ? loaded->tokens.access : "";
}

/// Why the app cannot have an account, if it cannot.
std::optional<json::Object> accountRefusal(const apps::AppPointer& active) {
    // The null check comes first, so callers may use the app freely once this has returned
    // nothing.
    if (!active) return appNotInstalled();
    if (!active->manifest.oauth) return errorResult("NOT_CONFIGURED", "This app doesn't connect to an account.");
    return std::nullopt;
}

Result<json::Value> accountStatus(Call& call, AppRuntime& runtime, const AppRef& request) {
    const auto app = TRY(activeApp(call.db, runtime, call.user, request.appId));
    if (const auto refusal = accountRefusal(app)) return *refusal;
    // Asks for a real token instead of looking for a row, so this may renew the token, and an
    // account that the provider has refused shows as not connected.
    const auto token = accountToken(call, runtime, *app);
    return token ? resultOf({{"connected", !token->empty()}}) : appUnreachable();
}

Result<json::Value> accountConnect(Call& call, AppRuntime& runtime, const AppRef& request) {
    TRY(requireVerified(call.user));
    const auto app = TRY(activeApp(call.db, runtime, call.user, request.appId));
    if (const auto refusal = accountRefusal(app)) return *refusal;
    // Checked before the person is sent away, since without the key the tokens could not be
    // stored, and without its secrets the app cannot complete the exchange.
    if (!runtime.keyCipher.available() || !app->missingSecrets().empty()) {
        return errorResult("NOT_CONFIGURED", "This app hasn't been set up on this server yet. Ask your administrator.");
    }
    const std::string state = auth::newToken();
    // Clears out abandoned attempts of everyone, so that the table does not keep growing; no other
    // job is needed for it.
    TRY(call.db.exec("DELETE FROM app_connect_states WHERE expires_at < now()"));
    // Only a hash of the state is stored, while the state itself travels in the address. The
    // verifier stays on the server until the code is exchanged.
    TRY(
        call.db.exec("INSERT INTO app_connect_states(state_hash, user_id, app_id, verifier, expires_at) "
                     "VALUES ($1, $2, $3, $4, now() + $5::interval)",
                     db::Bytes{auth::hashToken(state)}, call.user.id, request.appId, auth::newToken(), stateLifetime));
    return resultOf({{"url", call.server.cfg.publicUrl + "/api/apps/connect?state=" + urlEscape(state)}});
}

// Does not consult the catalogue, so an account can be removed even when its app is no longer
// there. Deleting nothing is a success too.
Result<json::Value> accountDisconnect(Call& call, const AppRef& request) {
    TRY(call.db.exec("DELETE FROM app_accounts WHERE user_id = $1 AND app_id = $2", call.user.id,
                     storableText(request.appId)));
    return resultOf();
}

struct Outcome {
    int status;
    std::string_view title;
    std::string_view line;
};

constexpr std::string_view notConnected = "Your account wasn't connected";
constexpr std::string_view tryAgain = "Go back to the app in Orvane and try again.";
constexpr std::string_view closeWindow = "You can close this window and go back to Orvane.";

constexpr Outcome expired{400, "This link has expired", "Go back to the app in Orvane and connect again."};
constexpr Outcome otherAccount{
    403, "This link is for another account",
    "Sign in to Orvane in this browser with the account you are using the app from, then connect again."};
constexpr Outcome cannotConnect{400, "This app can't connect right now",
                                "It may have been removed, or it hasn't been set up on this server."};
constexpr Outcome serverFailure{500, notConnected, tryAgain};
// Shown when the provider sends the person back without a code. That is an ordinary outcome, hence
// the status 200.
constexpr Outcome declined{200, notConnected, closeWindow};
constexpr Outcome providerFailure{502, notConnected, tryAgain};
constexpr Outcome connected{200, "Your account is connected", closeWindow};

// The texts go into the page as they are, without escaping here, so outcomes must be built from
// fixed strings.
void connectPage(http::Response& response, const Outcome& outcome) {
    response.headers.set("Cache-Control", "no-store");
    // The address of this page can hold the state and the code, and this keeps the browser from
    // passing it on as a referrer.
    response.headers.set("Referrer-Policy", "no-referrer");
    response.send(outcome.status, "text/html; charset=utf-8",
                  replaceAll(replaceAll(apps::embedded::browser_connect_html, "__TITLE__", outcome.title), "__LINE__",
                             outcome.line));
}

/// A connection being made, by the signed-in person who asked for it.
struct Attempt {
    User user;
    std::string state;
    std::string appId;
    std::string verifier;
};

/// None when it has answered the request itself.
std::optional<Attempt> connectState(const Server& server, const http::Request& request, http::Response& response) {
    // Both browser steps begin here. The state is only looked up, not used up, because the second
    // step needs it again.
    const std::string state = request.query().get("state");
    const auto row =
        server.db(request.ctx)
            .one<std::tuple<std::string, std::string, std::string>>(
                "SELECT user_id, app_id, verifier FROM app_connect_states WHERE state_hash = $1 AND expires_at > now()",
                db::Bytes{auth::hashToken(state)});
    if (!row) {
        // An unknown or outdated state is ordinary and stays out of the log. A database failure is
        // logged, though the person sees the same page.
        if (!db::isNoRows(row.error())) log::error("app connect", {{"err", row.error()}});
        connectPage(response, expired);
        return std::nullopt;
    }
    const auto& [userId, appId, verifier] = *row;
    const auto signedIn = currentUser(server, request);
    if (!signedIn) {
        failLookup(response);
        return std::nullopt;
    }
    const auto& user = *signedIn;
    // The state alone is not enough: the browser must be signed in as the person who started the
    // attempt, or the provider's account could end up with somebody else.
    if (user && user->id == userId) return Attempt{*user, state, appId, verifier};
    user ? connectPage(response, otherAccount) : redirectToLogin(request, response);
    return std::nullopt;
}

void handleAppConnect(Server& server, AppRuntime& runtime, http::Request& request, http::Response& response) {
    const auto attempt = connectState(server, request, response);
    if (!attempt) return;
    // A failed lookup is treated like an app that is not installed, and ends on the same page.
    const auto app = activeApp(server.db(request.ctx), runtime, attempt->user, attempt->appId).value_or(nullptr);
    if (accountRefusal(app)) return connectPage(response, cannotConnect);
    const auto address = runtime.oauth.authorizeUrl(*app, attempt->state, attempt->verifier);
    address ? response.redirect(303, *address) : connectPage(response, cannotConnect);
}

Result<Outcome> redeemCode(const Server& server, const AppRuntime& runtime, const Context& ctx, const Attempt& attempt,
                           const std::string& code) {
    const db::Session db = server.db(ctx);
    // Looked up anew, as the person may have uninstalled the app while they were at the provider.
    const auto app = TRY(activeApp(db, runtime, attempt.user, attempt.appId));
    if (accountRefusal(app)) return providerFailure;
    const apps::Tokens tokens = TRY(runtime.oauth.exchangeCode(ctx, *app, code, attempt.verifier));
    TRY(StoredAccount(db, runtime, attempt.user, *app).save(tokens));
    return connected;
}

void handleAppConnectDone(Server& server, AppRuntime& runtime, http::Request& request, http::Response& response) {
    const auto attempt = connectState(server, request, response);
    if (!attempt) return;
    // Deleting the row claims the attempt. If the same address is opened twice at once, one
    // request deletes 1 row and goes on, while the other gets 0 and is told that the link has
    // expired.
    const auto used =
        server.db(request.ctx)
            .exec("DELETE FROM app_connect_states WHERE state_hash = $1", db::Bytes{auth::hashToken(attempt->state)});
    if (!used) {
        log::error("app connect", {{"err", used.error()}});
        return connectPage(response, serverFailure);
    }
    if (*used == 0) return connectPage(response, expired);

    const std::string code = request.query().get("code");
    // Checked after the state is gone, so a declined attempt cannot be resumed and connecting
    // starts over with a new state.
    if (code.empty()) return connectPage(response, declined);
    const auto outcome = redeemCode(server, runtime, request.ctx, *attempt, code);
    if (!outcome) log::error("app connect", {{"app", attempt->appId}, {"err", outcome.error()}});
    connectPage(response, outcome.value_or(providerFailure));
}

}  // namespace

Result<std::string> accountToken(Call& call, AppRuntime& runtime, const apps::App& app) {
    auto token = freshToken(call, runtime, app);
    if (!token) log::error("app account", {{"app", app.manifest.id}, {"err", token.error()}});
    return token;
}

void registerAppAccounts(Server& server, const std::shared_ptr<AppRuntime>& runtime) {
    handle(server, "Apps.accountStatus", runtime, accountStatus);
    handle(server, "Apps.accountConnect", runtime, accountConnect);
    handle(server, "Apps.accountDisconnect", accountDisconnect);
    route(server, "GET /api/apps/connect", runtime, handleAppConnect);
    // This path must match the return address that AppRuntime gives its OAuth client, and the one
    // above must match the address built in accountConnect.
    route(server, "GET /api/apps/connect/done", runtime, handleAppConnectDone);
}

}  // namespace orvane::app
