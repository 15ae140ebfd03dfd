#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "db/errors.h"
#include "db/pool.h"

namespace orvane::db {

/// Runs statements: a `Session` or a `Transaction`. See `Parameter` and `Rows` for the types.
class Execer {
public:
    /// Gives the number of rows changed.
    template <class... Arguments>
    Result<int64_t> exec(Sql sql, const Arguments&... arguments) const {
        return TRY(query(sql, arguments...)).affected();
    }

    /// The first row, or `errNoRows`.
    template <class Row, class... Arguments>
    Result<Row> one(Sql sql, const Arguments&... arguments) const {
        const Rows rows = TRY(query(sql, arguments...));
        if (rows.size() == 0) return errNoRows;
        return rows.get<Row>(0);
    }

    /// The first row, if there is one.
    template <class Row, class... Arguments>
    Result<std::optional<Row>> maybe(Sql sql, const Arguments&... arguments) const {
        const Rows rows = TRY(query(sql, arguments...));
        if (rows.size() == 0) return std::optional<Row>();
        return std::optional<Row>(TRY(rows.get<Row>(0)));
    }

    template <class Row, class... Arguments>
    Result<std::vector<Row>> all(Sql sql, const Arguments&... arguments) const {
        const Rows rows = TRY(query(sql, arguments...));
        std::vector<Row> values;
        values.reserve(static_cast<size_t>(rows.size()));
        for (int row = 0; row < rows.size(); ++row) values.push_back(TRY(rows.get<Row>(row)));
        return values;
    }

    template <class... Arguments>
    Result<Rows> query(Sql sql, const Arguments&... arguments) const {
        return run(sql, std::array<Parameter, sizeof...(Arguments)>{Parameter(arguments)...});
    }

protected:
    ~Execer() = default;

private:
    virtual Result<Rows> run(Sql sql, std::span<const Parameter> parameters) const = 0;
};

/// Holds a connection, and rolls back when it leaves scope uncommitted. It stays on the thread that
/// began it, which can use no other connection meanwhile. Committing gives the connection back.
class Transaction final : public Execer {
public:
    Transaction(Transaction&& other) noexcept;
    ~Transaction() { rollback(); }

    /// Beware of `errOutcomeUnknown`.
    Result<> commit();
    void rollback();

private:
    friend class Session;
    Transaction(Context ctx, Pool::Lease lease) : ctx_(std::move(ctx)), lease_(std::move(lease)) {}
    Result<Rows> run(Sql sql, std::span<const Parameter> parameters) const override;

    Context ctx_;
    std::optional<Pool::Lease> lease_;
};

/// The pool, on behalf of one context. Each statement borrows a connection and commits by itself. Cheap
/// to make, and safe from any thread.
class Session final : public Execer {
public:
    Session(Pool& pool, Context ctx) : pool_(pool), ctx_(std::move(ctx)) {}

    Result<Transaction> begin() const;

private:
    Result<Rows> run(Sql sql, std::span<const Parameter> parameters) const override;

    Pool& pool_;
    Context ctx_;
};

}  // namespace orvane::db
