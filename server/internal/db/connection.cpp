/*
 * Runs one PostgreSQL session over libpq's non-blocking calls, so that every wait for an answer
 * can end with its context. `open` dials and fixes the session's output formats; `run` and
 * `runScript` then send a command and leave it to `await` to collect the answer. `await` sorts
 * failures in two: a plain refusal by the server leaves the connection usable, while anything else
 * closes it and marks the outcome unknown. A closed connection is never reopened; `checkReady`
 * turns later statements away before they are sent.
 */
#include "db/connection.h"

#include <libpq-fe.h>
#include <poll.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/files.h"
#include "base/handle.h"
#include "base/ip_address.h"
#include "base/process.h"
#include "base/text.h"
#include "db/errors.h"

namespace orvane::db {
namespace {

using ResultHandle = Handle<PGresult, PQclear>;

// Covers the handshake and the SET script together, since `open` gives both the same limited
// context.
constexpr Duration connectLimit = 10s;

/// What the connection string does not say otherwise. Left to the system's timing, a connection whose server has
/// vanished, or that a gateway has forgotten while it was idle, would look sound for hours.
constexpr std::pair<const char*, const char*> defaultOptions[] = {{"fallback_application_name", "orvane"},
                                                                  {"keepalives_idle", "30"},
                                                                  {"keepalives_interval", "10"},
                                                                  {"tcp_user_timeout", "60000"}};

// A field that the server did not send reads as empty. The view points into the result and must
// not outlive it.
std::string_view field(const PGresult* result, int code) {
    const char* value = PQresultErrorField(result, code);
    return value != nullptr ? value : "";
}

/// Only the primary message: the detail lines quote the values of rows.
Error serverFailure(const PGresult* result) {
    // SQLSTATE 23505 is a unique violation. It gets an error kind of its own, so that callers can
    // test for that; the others are told apart by the peer code.
    const std::string state(field(result, PG_DIAG_SQLSTATE));
    const Error error = Error(std::string(field(result, PG_DIAG_MESSAGE_PRIMARY)) + " (SQLSTATE " + state + ")");
    return (state == "23505" ? error.also(errUniqueViolation) : error).withPeerCode(state);
}

/// Removes the pool's own parameters, which libpq would refuse, and gives the value of `pool_max_conns`.
std::string stripPoolParameters(std::string& text) {
    // Takes the value with or without a quote: both "pool_max_conns=8" and "pool_max_conns='8'"
    // give "8".
    static const RE2 maxConnections(R"((?:^|[?&\s])pool_max_conns\s*=\s*'?([^&\s']*))");
    static const RE2 parameter(R"((^|[?&\s])pool_[a-z_]+\s*=\s*[^&\s]*&?)");
    std::string value;
    RE2::PartialMatch(text, maxConnections, &value);
    // The separator in front is kept and the one behind goes:
    // "db?pool_max_conns=8&sslmode=require" becomes "db?sslmode=require".
    bool stripped = false;
    while (RE2::Replace(&text, parameter, R"(\1)")) stripped = true;
    // A parameter that stood last leaves its separator behind, as "db?" from
    // "db?pool_max_conns=8". Text from which nothing was removed is not trimmed, since its last
    // character may belong to a value.
    if (stripped) text.resize(trimEnd(text, "?&").size());
    return value;
}

}  // namespace

Result<Settings> Settings::parse(std::string_view connectionString) {
    std::string text(connectionString);
    // Two for each processor but at least 4: one processor gives 4, eight give 16.
    Settings settings{.maxConnections = std::max<size_t>(4, size_t{2} * processorCount())};
    if (const std::string given = stripPoolParameters(text); !given.empty()) {
        // Text that is no number becomes 0 and so fails the same test as 0 or a negative count.
        const int64_t count = parseInteger(given).value_or(0);
        if (count < 1) return Error("DATABASE_URL: pool_max_conns must be a whole number of at least 1");
        settings.maxConnections = static_cast<size_t>(count);
    }
    const Handle<PQconninfoOption, PQconninfoFree> options(PQconninfoParse(text.c_str(), nullptr));
    if (!options) return Error("DATABASE_URL is not a valid connection string");
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        // libpq lists the options it knows, with a null value for those that neither the string
        // nor a default sets.
        if (option->val == nullptr) continue;
        // One port for each of its hosts; the text is never quoted, since it may hold a password.
        if (std::string_view(option->keyword) == "port" &&
            !std::ranges::all_of(split(option->val, ","),
                                 [](std::string_view port) { return port.empty() || isDialablePort(port); })) {
            return Error("DATABASE_URL must have ports from 1 to 65535");
        }
        settings.options.emplace_back(option->keyword, option->val);
    }
    return settings;
}

Connection::Connection(pg_conn* connection) : connection_(connection, PQfinish) {}

Result<std::unique_ptr<Connection>> Connection::open(const Context& ctx, const Settings& settings) {
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : defaultOptions) {
        keywords.push_back(keyword);
        values.push_back(value);
    }
    // These come after the defaults because libpq lets the last value of a repeated keyword win:
    // "keepalives_idle=5" in the connection string replaces the 30 above.
    for (const auto& [keyword, value] : settings.options) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
    }
    // libpq finds the end of both arrays by the null keyword.
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    // Owned from the start, so that every early return below also frees the half-open connection.
    std::unique_ptr<Connection> self(new Connection(PQconnectStartParams(keywords.data(), values.data(), 0)));
    PGconn* connection = self->connection_.get();
    const Context limited = ctx.withTimeout(connectLimit);
    // libpq asks that a new connection be treated as if it had last wanted to write, hence the
    // first state. The socket is asked for anew in each round, because libpq may change it between
    // polls, for instance when it tries another host.
    for (auto state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK; state = PQconnectPoll(connection)) {
        if (state == PGRES_POLLING_FAILED || PQstatus(connection) == CONNECTION_BAD) return self->lastFailure();
        TRY(waitForDescriptor(limited, PQsocket(connection), state == PGRES_POLLING_READING ? POLLIN : POLLOUT));
    }
    PQsetnonblocking(connection, 1);
    // Without this, libpq prints the server's notices to stderr.
    PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
    // `Rows` parses text in just these formats: times need ISO dates in UTC, and bytea needs hex.
    const auto configured = self->runScript(
        limited, "SET client_encoding = 'UTF8'; SET TimeZone = 'UTC'; SET DateStyle = 'ISO'; SET bytea_output = 'hex'");
    // Made anew: nothing that the caller asked for has been sent, so no outcome is in doubt.
    if (!configured) return ctx.done() ? ctx.check().error() : Error(configured.error().text());
    return self;
}

// Copies the first line, since libpq reuses the buffer of its message. Call it before `close`,
// which frees the connection that it reads.
Error Connection::lastFailure() const {
    return Error(std::string(splitOnce(PQerrorMessage(connection_.get()), "\n").before));
}

// A transaction left open or failed makes this false, which keeps such a connection from being
// lent out again.
bool Connection::isReusable() const { return isOpen() && PQtransactionStatus(connection_.get()) == PQTRANS_IDLE; }

// Looks without waiting. Between statements nothing should arrive, so readable data, a hang-up or
// a failed poll all count as the end.
bool Connection::wasHungUp() const {
    pollfd watched{PQsocket(connection_.get()), POLLIN, 0};
    return poll(&watched, 1, 0) != 0;
}

// libpq can only ask for a cancellation by blocking on a new connection, for as long as the server
// cares to stall. So it gets a thread that shares nothing, and only so many of them.
void Connection::requestCancel() const {
    constexpr int maxPending = 32;
    static std::atomic<int> pending{0};
    // Holds its own copy of what a cancellation needs, so the caller may close the connection
    // while the thread still runs.
    Handle<PGcancel, PQfreeCancel> request(PQgetCancel(connection_.get()));
    if (!request || pending >= maxPending) return;
    ++pending;
    std::thread([request = std::move(request)] {
        std::array<char, 256> reason{};
        PQcancel(request.get(), reason.data(), reason.size());
        --pending;
    }).detach();
}

Result<> Connection::awaitResult(const Context& ctx) {
    PGconn* connection = connection_.get();
    while (true) {
        const int unsent = PQflush(connection);
        if (unsent < 0) return lastFailure();
        if (unsent == 0 && PQisBusy(connection) == 0) return {};
        // While there is something to send it waits to read as well: a server that is itself
        // blocked on sending would otherwise never take the rest.
        const auto ready = waitForDescriptor(ctx, PQsocket(connection), unsent > 0 ? POLLIN | POLLOUT : POLLIN);
        if (!ready) {
            // Must come before the return, because `await` then closes the connection from which
            // the request is made.
            requestCancel();
            return ready.error();
        }
        if (PQconsumeInput(connection) == 0) return lastFailure();
    }
}

Result<Rows> Connection::await(const Context& ctx, int sent) {
    // For failures after which nobody can say whether the command took effect. The cause is built
    // before the close, so it can still come from `lastFailure`.
    const auto lost = [this](const Error& cause) {
        close();
        return cause.also(errOutcomeUnknown);
    };
    if (sent == 0) return lost(lastFailure());

    ResultHandle last;
    // Reads on until libpq has no more results, even after an error, since it accepts no new
    // command before that. A script yields several results, and the last one is kept.
    while (true) {
        if (const auto arrived = awaitResult(ctx); !arrived) return lost(arrived.error());
        ResultHandle next(PQgetResult(connection_.get()));
        if (!next) break;
        last = std::move(next);
        if (PQresultStatus(last.get()) != PGRES_FATAL_ERROR) continue;
        // A failure without a SQLSTATE was made up by libpq and not reported by the server, as
        // when the connection breaks.
        if (field(last.get(), PG_DIAG_SQLSTATE).empty()) return lost(lastFailure());
        // The more severe levels, FATAL and PANIC, end the session, so the connection is of no
        // further use.
        if (field(last.get(), PG_DIAG_SEVERITY_NONLOCALIZED) != "ERROR") return lost(serverFailure(last.get()));
    }
    if (PQresultStatus(last.get()) == PGRES_FATAL_ERROR) return serverFailure(last.get());
    return Rows(last.release());
}

Result<> Connection::checkReady(const Context& ctx) const {
    if (!isOpen()) return Error("database connection closed");
    return ctx.check();
}

// Prepares a statement on its first use on this connection. The map compares the address of the
// text and not its characters, so that address must go on meaning the same text for as long as the
// connection lives. The count never goes back: a statement forgotten by `run` gets a new name,
// which cannot clash with the old one still on the server.
Result<const std::string*> Connection::prepare(const Context& ctx, Sql sql) {
    auto known = statementNames_.find(sql.text());
    if (known == statementNames_.end()) {
        std::string name = "s" + std::to_string(++preparedCount_);
        TRY(await(ctx, PQsendPrepare(connection_.get(), name.c_str(), sql.text(), 0, nullptr)));
        known = statementNames_.emplace(sql.text(), std::move(name)).first;
    }
    return &known->second;
}

Result<Rows> Connection::run(const Context& ctx, Sql sql, std::span<const Parameter> parameters) {
    TRY(checkReady(ctx));
    std::vector<const char*> values;
    std::vector<int> sizes;
    std::vector<int> formats;
    for (const Parameter& parameter : parameters) {
        // libpq reads a text parameter up to its first NUL, so the rest would be lost silently.
        if (parameter.isUnsendable()) return Error("a text parameter holds NUL");
        values.push_back(parameter.data());
        sizes.push_back(static_cast<int>(parameter.size()));
        formats.push_back(parameter.isBinary() ? 1 : 0);
    }
    const std::string* name = TRY(prepare(ctx, sql));
    // The last 0 asks for results as text, which is what `Rows` parses.
    auto rows = await(ctx, PQsendQueryPrepared(connection_.get(), name->c_str(), static_cast<int>(values.size()),
                                               values.data(), sizes.data(), formats.data(), 0));
    // A newer server has migrated a table under this statement; it is prepared again next time.
    if (!rows && rows.error().peerCode() == "0A000") statementNames_.erase(sql.text());
    return rows;
}

Result<Rows> Connection::runScript(const Context& ctx, std::string_view script) {
    TRY(checkReady(ctx));
    // The simple query protocol takes several statements at once, which a prepared statement
    // cannot. Unless the script says otherwise, they share one implicit transaction. The copy
    // supplies the terminating NUL.
    return await(ctx, PQsendQuery(connection_.get(), std::string(script).c_str()));
}

}  // namespace orvane::db
