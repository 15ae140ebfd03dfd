#pragma once

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "db/rows.h"
#include "db/statement.h"

struct pg_conn;

namespace orvane::db {

/// A connection string, taken apart.
struct Settings {
    /// A URL or "key=value" pairs, as libpq reads them, plus `pool_max_conns`. The error never quotes it.
    static Result<Settings> parse(std::string_view connectionString);

    std::vector<std::pair<std::string, std::string>> options;
    size_t maxConnections = 0;
};

/// One session with PostgreSQL, for one thread at a time.
///
/// When a context ends in mid-statement the statement is cancelled and the connection closed. Once a
/// statement has been sent, any failure but the server's own refusal is `errOutcomeUnknown`.
class Connection {
public:
    static Result<std::unique_ptr<Connection>> open(const Context& ctx, const Settings& settings);

    Result<Rows> run(const Context& ctx, Sql sql, std::span<const Parameter> parameters);
    /// Several statements without parameters, in one round trip; gives the last one's rows.
    Result<Rows> runScript(const Context& ctx, std::string_view script);

    /// Whether it is open and outside any transaction.
    bool isReusable() const;
    /// Whether the server has said anything unasked, which is how it takes its leave.
    bool wasHungUp() const;
    bool isOpen() const { return connection_ != nullptr; }
    void close() { connection_.reset(); }

private:
    explicit Connection(pg_conn* connection);

    Result<> checkReady(const Context& ctx) const;
    Result<const std::string*> prepare(const Context& ctx, Sql sql);
    /// Takes what a `PQsend…` function returned, and waits for that command's answer.
    Result<Rows> await(const Context& ctx, int sent);
    Result<> awaitResult(const Context& ctx);
    Error lastFailure() const;
    void requestCancel() const;

    std::unique_ptr<pg_conn, void (*)(pg_conn*)> connection_;
    std::unordered_map<const char*, std::string> statementNames_;
    uint64_t preparedCount_ = 0;
};

}  // namespace orvane::db
