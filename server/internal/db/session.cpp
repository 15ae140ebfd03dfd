#include "db/session.h"

namespace orvane::db {
namespace {

constexpr ErrorKind errTransactionOver{"the transaction is over"};

/// Before its commit a transaction that loses its connection has certainly had no effect.
Result<Rows> beforeCommit(Result<Rows> rows) { return nothingChanged(std::move(rows)); }

}  // namespace

Error nothingChanged(const Error& error) {
    if (!error.is(errOutcomeUnknown)) return error;
    if (isContextError(error)) return error.is(errCanceled) ? errCanceled : errDeadlineExceeded;
    return Error(error.text()).withPeerCode(error.peerCode());
}

Transaction::Transaction(Transaction&& other) noexcept
    : ctx_(std::move(other.ctx_)), lease_(std::exchange(other.lease_, std::nullopt)) {}

Result<Rows> Transaction::run(Sql sql, std::span<const Parameter> parameters) const {
    if (!lease_) return errTransactionOver;
    return beforeCommit((*lease_)->run(ctx_, sql, parameters));
}

Result<> Transaction::commit() {
    if (!lease_) return errTransactionOver;
    const auto answer = (*lease_)->runScript(ctx_, "COMMIT");
    rollback();
    if (!answer) return answer.error();
    // After a failed statement PostgreSQL answers a commit with success, and the word ROLLBACK.
    if (answer->command() != "COMMIT") return Error("the transaction was rolled back");
    return {};
}

void Transaction::rollback() {
    // Should this fail the pool drops the connection, which rolls back just as well.
    if (lease_ && !(*lease_)->isReusable()) ignore((*lease_)->runScript(Context::detached(2s), "ROLLBACK"));
    lease_.reset();
}

Result<Transaction> Session::begin() const {
    Pool::Lease lease = TRY(pool_.acquire(ctx_));
    TRY(beforeCommit(lease->runScript(ctx_, "BEGIN")));
    return Transaction(ctx_, std::move(lease));
}

Result<Rows> Session::run(Sql sql, std::span<const Parameter> parameters) const {
    return TRY(pool_.acquire(ctx_))->run(ctx_, sql, parameters);
}

}  // namespace orvane::db
