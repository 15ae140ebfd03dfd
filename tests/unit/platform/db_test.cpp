
/*
 * Exercises the database layer against a real PostgreSQL server. Each fixture test starts with a
 * new database, one empty table, a small pool and a session on it, while elsewhere() works through
 * a connection outside the pool. The tests follow values, transactions, deadlines, lost
 * connections and migrations, and mostly judge the outcome by the rows that are left.
 */
#include "db/migrate.h"
#include "db/session.h"
#include "support/peers.h"
#include "support/results.h"

namespace orvane::db {
namespace {

using namespace std::string_literals;

class Database : public testing::Test {
protected:
    void SetUp() override { must(db.exec("CREATE TABLE t (n integer PRIMARY KEY)")); }
    int count() const { return must(db.one<int>("SELECT count(*) FROM t")); }

    /// Runs a statement on another connection, as another server would.
    void elsewhere(std::string_view script) const { must(must(Connection::open({}, settings))->runScript({}, script)); }

    // The pool settings are appended with &, so the test database's address must already carry a
    // query.
    Settings settings = must(Settings::parse(newTestDatabase() + "&pool_max_conns=2&pool_min_conns=1"));
    Pool pool{settings};
    Session db{pool, {}};
};

TEST_F(Database, ValuesComeBackAsTheyWent) {
    using Row = std::tuple<std::string, std::vector<std::string>, Time, std::optional<int>, bool, double>;
    // Picked to upset quoting: NUL and a non-UTF-8 byte, the word NULL as text, and array
    // punctuation inside array elements. The time has microseconds, the finest step PostgreSQL
    // stores.
    const Row row{
        "\0\xff"s, {"", "a,\"b\\", "NULL", "{}"}, *parseRfc3339("2024-05-06T07:08:09.000012Z"), std::nullopt, true,
        0.1};
    const auto& [bytes, texts, time, none, flag, number] = row;
    // The time goes out 90 s early and the server adds $7, so the duration is checked on the same
    // trip.
    EXPECT_EQ(must(db.one<Row>("SELECT $1::bytea, $2::text[], $3::timestamptz + $7, $4::int, $5::bool, $6::float8",
                               Bytes{bytes}, texts, time - 90s, none, flag, number, 90s)),
              row);
    EXPECT_EQ(failureOf(db.one<std::string>("SELECT $1::text", "cut\0here"s)), "a text parameter holds NUL");
    EXPECT_FALSE(db.one<std::string>("SELECT NULL::text"));
    EXPECT_FALSE(db.one<int>("SELECT 1, 2"));
    EXPECT_TRUE(db.one<int>("SELECT n FROM t").failedWith(errNoRows));
    EXPECT_EQ(pool.stats().maxConns, 2);
}

TEST_F(Database, OnlyACleanCommitKeepsAnything) {
    {
        // Left without a commit, so the end of the block must roll it back and return its
        // connection.
        const Transaction abandoned = must(db.begin());
        must(abandoned.exec("INSERT INTO t VALUES (1)"));
        EXPECT_FALSE(db.exec("SELECT 1")) << "a second connection could deadlock the pool";
    }
    Transaction spoilt = must(db.begin());
    must(spoilt.exec("INSERT INTO t VALUES (1)"));
    const auto repeated = spoilt.exec("INSERT INTO t VALUES (1)");
    EXPECT_TRUE(repeated.failedWith(errUniqueViolation));
    EXPECT_EQ(repeated.error().peerCode(), "23505");
    // PostgreSQL answers COMMIT in a failed transaction with a rollback and no error, so commit()
    // has to report the failure itself.
    EXPECT_FALSE(spoilt.commit());
    EXPECT_EQ(count(), 0);

    Transaction sound = must(db.begin());
    EXPECT_EQ(must(sound.exec("INSERT INTO t VALUES (1), (2)")), 2);
    must(sound.commit());
    EXPECT_EQ(count(), 2);
    // One connection served the whole test, so each transaction gave its own back.
    EXPECT_EQ(pool.stats().totalConns, 1);
}

TEST_F(Database, AnEndedContextStopsTheStatementInTheServer) {
    // The deadline passes while the statement runs, so the error carries both facts: time ran out,
    // and the server may or may not have finished.
    const auto slept = Session(pool, Context::detached(500ms)).exec("SELECT pg_sleep(600)");
    EXPECT_TRUE(slept.failedWith(errDeadlineExceeded));
    EXPECT_TRUE(slept.failedWith(errOutcomeUnknown));
    const Context patience = Context::detached(30s);
    // The sleep would last ten minutes, so it can end within the 30 s of patience only if the
    // server was told to cancel it.
    while (must(db.one<int>(
               "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event = 'PgSleep'")) >
           0) {
        must(patience.sleep(10ms));
    }
}

TEST_F(Database, SaysWhenACommitIsInDoubtAndRecovers) {
    const auto dropConnections = [this] {
        // The timeout makes the call wait for each backend to exit, so the connections are really
        // gone when it returns.
        elsewhere(
            "SELECT pg_terminate_backend(pid, 30000) FROM pg_stat_activity WHERE datname = current_database() AND pid "
            "<> pg_backend_pid()");
    };
    dropConnections();
    EXPECT_EQ(count(), 0) << "a dead idle connection is replaced unnoticed";

    Transaction early = must(db.begin());
    dropConnections();
    const auto inserted = early.exec("INSERT INTO t VALUES (1)");
    // A statement lost before the commit is not in doubt: its transaction cannot have been kept.
    EXPECT_TRUE(!inserted && !inserted.failedWith(errOutcomeUnknown));
    EXPECT_FALSE(early.commit().failedWith(errOutcomeUnknown));

    Transaction late = must(db.begin());
    dropConnections();
    // Here the connection is lost at the commit itself, and the caller cannot tell whether the
    // server carried it out.
    EXPECT_TRUE(late.commit().failedWith(errOutcomeUnknown));
    EXPECT_EQ(count(), 0);
}

TEST_F(Database, AFailedMigrationLeavesNoTraceAndIsTriedAgain) {
    std::array<EmbeddedFile, 2> files{
        {{"001_a.sql", "INSERT INTO t VALUES (1)"}, {"002_b.sql", "INSERT INTO t VALUES (2); oops"}}};
    EXPECT_THAT(failureOf(migrate({}, pool, files)), testing::StartsWith("migration 002_b.sql: syntax error"));
    // The first file was committed on its own; the second lost its valid INSERT along with the
    // syntax error.
    EXPECT_EQ(count(), 1);
    // Fails after five seconds if a pooled connection still holds this lock. The lock taken here
    // ends with its connection.
    elsewhere("SET lock_timeout = '5s'; SELECT pg_advisory_lock(727001)");
    files[1].bytes = "INSERT INTO t VALUES (2)";
    // The first file must be skipped this time, as inserting 1 again would break the primary key.
    must(migrate({}, pool, files));
    EXPECT_EQ(count(), 2);
}

TEST(ConnectionString, IsNeverQuoted) {
    EXPECT_THAT(failureOf(Settings::parse("postgres://u:hunter2@[broken")),
                testing::Not(testing::HasSubstr("hunter2")));
    EXPECT_EQ(must(Settings::parse("host=a pool_max_conns=7 port=1")).maxConnections, 7);
    // Four settings are given and three options remain, because the pool's own setting is taken
    // out.
    EXPECT_EQ(must(Settings::parse("postgres://a/b?pool_max_conns=3&sslmode=disable")).options.size(), 3);
}

}  // namespace
}  // namespace orvane::db
