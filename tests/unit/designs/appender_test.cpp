/*
 * Drives appends from several threads against a test database and checks which batches share a
 * commit, what numbers they get and who waits for whom. Four of the tests close a gate, a table
 * lock that stops the first append inside its statement, line up more batches behind it, then open
 * the gate and read both the outcomes and the tables. Arrival order decides the results, so the
 * helpers poll until one append has reached its place before the next one starts. The last test
 * leaves the shared appender out and calls the free functions from two competing writers.
 */
#include "app/designs/appender.h"

#include <functional>
#include <future>
#include <list>
#include <thread>

#include "db/migrate.h"
#include "support/peers.h"
#include "support/results.h"

namespace orvane::app {
namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

constexpr json::Slice someOps{R"([{"t":"set","page":"p","id":"o","set":{"x":1}}])"};

struct Appending : testing::Test {
    std::string newDesign() const {
        return must(db.one<std::string>(
            "INSERT INTO designs(owner_id, title, width, height, document_key) VALUES ($1, 'D', 8, 6, '') RETURNING id",
            user));
    }

    // The client is the same throughout, so two batches with equal design and batch ids count as
    // one batch sent twice.
    NewBatch batchOf(const std::string& designId, std::string_view batchId) const {
        return {.designId = designId, .userId = user, .clientId = "tab", .batchId = batchId, .ops = someOps};
    }

    /// Appends on a thread of its own, as a request does.
    std::future<Result<Appended>> appendAsync(const NewBatch& given) {
        // A list keeps its elements in place as it grows, so the reference that a running thread
        // holds stays valid when the next batch is added. A vector could move them.
        const NewBatch& batch = sent.emplace_back(given);  // Outlives the call, as the append does.
        return std::async(std::launch::async, [this, &batch] {
            return appender.append(db::Session(*pool, Context::detached(30s)), batch);
        });
    }

    /// Each append on a thread of its own. The first waits in its statement for `gate`, and each of the others is
    /// in line before the next starts.
    std::vector<std::future<Result<Appended>>> appendMeanwhile(const db::Transaction& gate,
                                                               const std::vector<NewBatch>& batches) {
        // A future from std::async blocks in its destructor until its thread is done. The gate
        // therefore has to open before these are dropped, or the test waits for an append that
        // cannot move.
        std::vector<std::future<Result<Appended>>> outcomes;
        for (const NewBatch& batch : batches) {
            outcomes.push_back(appendAsync(batch));
            if (outcomes.size() == 1) {
                // Only the first append can be seen through the database, as a lock request that
                // is not granted. The later ones wait inside the appender, where waiting() counts
                // them.
                EXPECT_TRUE(eventually([&] { return someoneWaits(gate); }));
            }
            // The first append is in its statement and not in line, hence the minus one: after the
            // third batch, two are waiting.
            EXPECT_TRUE(eventually([&] { return appender.waiting() == outcomes.size() - 1; }));
        }
        return outcomes;
    }

    /// Whether a transaction waits for a lock.
    static bool someoneWaits(const db::Execer& db) {
        return must(db.one<bool>("SELECT EXISTS (SELECT FROM pg_locks WHERE NOT granted)"));
    }

    /// Whether `condition` comes true within a few seconds.
    static bool eventually(const std::function<bool()>& condition) {
        // The condition is tried before the first sleep, so one that already holds costs no wait.
        // The sleep reports false once the five seconds are over, which ends the loop.
        const Context patience = Context::detached(5s);
        while (!condition()) {
            if (!patience.sleep(1ms)) return false;
        }
        return true;
    }

    /// The transaction that stored each batch, by batch id.
    std::map<std::string, std::string> transactions() const {
        std::map<std::string, std::string> byBatch;
        // In PostgreSQL xmin is the id of the transaction that wrote the row version, so rows with
        // equal values were stored by the same commit.
        for (const auto& [batchId, transaction] :
             must(db.all<std::tuple<std::string, std::string>>("SELECT batch_id, xmin::text FROM design_ops"))) {
            byBatch[batchId] = transaction;
        }
        return byBatch;
    }

    std::vector<int64_t> seqsOf(const std::string& designId) const {
        return must(db.all<int64_t>("SELECT seq FROM design_ops WHERE design_id = $1 ORDER BY seq", designId));
    }

    // Members are initialised from top to bottom: the session needs the pool, and the user is
    // inserted through the session.
    std::unique_ptr<db::Pool> pool = must(db::open({}, newTestDatabase()));
    db::Session db{*pool, {}};
    std::string user =
        must(db.one<std::string>("INSERT INTO users(email, name) VALUES ('ada@example.com', 'Ada') RETURNING id"));
    // With a limit of 1, a single append stuck at the gate is enough to make the following ones
    // queue, which appendMeanwhile relies on.
    Appender appender{1};
    std::list<NewBatch> sent;  ///< What `appendAsync` is appending.
};

/// Holds the design's row, as a restore does.
db::Transaction holdRow(const db::Session& db, const std::string& designId) {
    // The row lock lasts as long as the returned transaction, so the caller has to keep the object
    // for as long as the design is to be held.
    db::Transaction hold = must(db.begin());
    must(hold.exec("SELECT FROM designs WHERE id = $1 FOR UPDATE", designId));
    return hold;
}

/// Holds off every append, so that a statement stays in flight until the transaction ends.
db::Transaction holdAppends(const db::Session& db) {
    db::Transaction gate = must(db.begin());
    // SHARE mode conflicts with the lock that an INSERT takes, but not with plain reads. Appends
    // stop here while queries on the table still work.
    must(gate.exec("LOCK TABLE design_ops IN SHARE MODE"));
    return gate;
}

// While "busy" is stuck, first-1, first-2 and second queue up. The next group takes one batch per
// design, so first-1 and second go together although first-2 arrived between them, and first-2
// follows in a later commit.
TEST_F(Appending, WaitersOfDifferentDesignsGoInOneCommitAndASecondBatchOfADesignInTheNext) {
    const std::string busy = newDesign(), first = newDesign(), second = newDesign();
    const json::Slice comments{R"([{"id":"c1","text":"Look"}])"};
    std::vector<NewBatch> batches{batchOf(busy, "busy"), batchOf(first, "first-1"), batchOf(first, "first-2"),
                                  batchOf(second, "second")};
    batches[3].comments = comments;
    batches[3].title = "Renamed";

    std::optional<db::Transaction> gate = holdAppends(db);
    auto outcomes = appendMeanwhile(*gate, batches);
    // Destroying the transaction ends it and releases the table lock, which lets the stuck
    // statement and then the queue proceed.
    gate.reset();
    std::vector<int64_t> seqs;
    for (auto& outcome : outcomes) seqs.push_back(must(outcome.get()).seq);

    // Numbers count per design and the outcomes are in the order of sending: busy 1, first-1 1,
    // first-2 2, second 1.
    EXPECT_THAT(seqs, ElementsAre(1, 1, 2, 1));
    auto stored = transactions();
    EXPECT_EQ(stored["first-1"], stored["second"]) << "one commit for both designs";
    EXPECT_NE(stored["first-1"], stored["first-2"]);
    EXPECT_NE(stored["first-1"], stored["busy"]);
    // The notification for the comment carries the same xmin as the batch, so both were stored in
    // one transaction.
    EXPECT_EQ(must(db.one<std::string>("SELECT xmin::text FROM notification_events WHERE design_id = $1", second)),
              stored["second"]);
    EXPECT_EQ(must(db.one<std::string>("SELECT title FROM designs WHERE id = $1", second)), "Renamed");
    // Both batches of the design add their ops to the size of the log: twice 47 bytes make 94.
    EXPECT_EQ(must(db.one<int64_t>("SELECT log_bytes FROM designs WHERE id = $1", first)),
              static_cast<int64_t>(2 * someOps.text.size()));
    EXPECT_EQ(must(db.one<int64_t>("SELECT count(*) FROM notification_events")), 1);
}

// Each round makes new designs, so the same batch ids can be used again without counting as
// repeats of the round before.
TEST_F(Appending, ARepeatGetsItsNumberBackAloneOrInAGroupWhileTheLogHoldsItAndAfter) {
    for (const bool logged : {true, false}) {
        SCOPED_TRACE(logged ? "still in the log" : "compacted away");
        const std::string busy = newDesign(), resent = newDesign(), other = newDesign();
        EXPECT_EQ(must(appender.append(db, batchOf(resent, "sent"))).seq, 1);
        EXPECT_EQ(must(appender.append(db, batchOf(resent, "later"))).seq, 2);
        // As the compaction after the one that folded it in, or a whole save, does.
        if (!logged) must(db.exec("DELETE FROM design_ops WHERE design_id = $1 AND seq = 1", resent));

        std::optional<db::Transaction> gate = holdAppends(db);
        auto outcomes = appendMeanwhile(*gate, {batchOf(busy, "busy"), batchOf(resent, "sent"), batchOf(other, "new")});
        gate.reset();
        EXPECT_EQ(must(outcomes[0].get()).seq, 1);
        const Appended repeat = must(outcomes[1].get());
        EXPECT_TRUE(repeat.isRepeat);
        EXPECT_EQ(repeat.seq, 1);
        const Appended fresh = must(outcomes[2].get());
        EXPECT_FALSE(fresh.isRepeat);
        EXPECT_EQ(fresh.seq, 1);
        // The same resend again, this time with nothing else in line, so that the path of a single
        // batch is covered as well as that of a group.
        const Appended alone = must(appender.append(db, batchOf(resent, "sent")));
        EXPECT_TRUE(alone.isRepeat);
        EXPECT_EQ(alone.seq, 1);

        const std::vector<int64_t> kept = logged ? std::vector<int64_t>{1, 2} : std::vector<int64_t>{2};
        EXPECT_EQ(seqsOf(resent), kept);
        EXPECT_THAT(seqsOf(other), ElementsAre(1));
        // Two resends have gone in by now, yet the head is still 2: a repeat uses up no number.
        EXPECT_EQ(must(db.one<int64_t>("SELECT head_seq FROM designs WHERE id = $1", resent)), 2);
    }
}

// The batches "lost" and "kept" wait together behind "busy". The missing design must show up as
// errNoRows in its own outcome without taking the other batch down.
TEST_F(Appending, AGroupWhoseDesignIsGoneFailsOnlyThatBatch) {
    const std::string busy = newDesign(), gone = newDesign(), kept = newDesign();
    must(db.exec("DELETE FROM designs WHERE id = $1", gone));
    std::optional<db::Transaction> gate = holdAppends(db);
    auto outcomes = appendMeanwhile(*gate, {batchOf(busy, "busy"), batchOf(gone, "lost"), batchOf(kept, "kept")});
    gate.reset();
    EXPECT_TRUE(outcomes[0].get());
    EXPECT_TRUE(outcomes[1].get().failedWith(db::errNoRows));
    EXPECT_EQ(must(outcomes[2].get()).seq, 1);
}

// One design's row is locked from outside while batches for it and for a free design arrive. The
// free ones must finish during the lock, and the held ones must afterwards be numbered in the
// order they came.
TEST_F(Appending, ADesignThatSomeoneHoldsHoldsUpNobodyAndItsBatchesKeepTheirOrder) {
    const std::string busy = newDesign(), held = newDesign(), free = newDesign();
    EXPECT_EQ(must(appender.append(db, batchOf(held, "early"))).seq, 1);
    // The restore's part: another transaction holds a design for as long as it likes.
    std::promise<void> release;
    std::promise<void> holding;
    // The holder needs a thread of its own, since it sits on the lock until `release` is set.
    // `holding` tells the test that the lock is in place, and without that signal the appends
    // could get ahead of it.
    auto holder = std::async(std::launch::async, [&] {
        const db::Transaction hold = holdRow(db, held);
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();

    // Passed over in a group, the held design's batch waits at its row on its own.
    std::optional<db::Transaction> gate = holdAppends(db);
    auto grouped = appendMeanwhile(*gate, {batchOf(busy, "busy"), batchOf(held, "held-1"), batchOf(free, "free-1")});
    gate.reset();
    EXPECT_EQ(must(grouped[0].get()).seq, 1);
    // This result and the two below are sampled while the row is still locked. After the release
    // they would prove nothing, so they are kept and checked later.
    const bool groupWentOn = grouped[2].wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(eventually([&] { return someoneWaits(db); }));
    // Later batches of the held design, a resend among them, wait behind it; nobody waits for them.
    auto second = appendAsync(batchOf(held, "held-2"));
    // The count is 1 because held-1 has left the line to wait at the row, leaving held-2 there.
    // Waiting for it also fixes the order before the resend is sent.
    EXPECT_TRUE(eventually([&] { return appender.waiting() == 1; }));
    auto resent = appendAsync(batchOf(held, "early"));
    EXPECT_TRUE(eventually([&] { return appender.waiting() == 2; }));
    auto lone = appendAsync(batchOf(free, "free-2"));
    const bool loneWentOn = lone.wait_for(10s) == std::future_status::ready;
    const bool heldWaited =
        grouped[1].wait_for(200ms) == std::future_status::timeout && second.wait_for(0s) == std::future_status::timeout;
    // The release has to come before holder.get(), which otherwise waits for a thread that waits
    // for this signal.
    release.set_value();
    holder.get();

    EXPECT_TRUE(groupWentOn) << "the free design waited for the held one in its group";
    EXPECT_TRUE(loneWentOn) << "a lone edit of the free design waited for the held one";
    EXPECT_TRUE(heldWaited);
    EXPECT_EQ(must(grouped[2].get()).seq, 1);
    EXPECT_EQ(must(lone.get()).seq, 2);
    // "early" took number 1 before the lock, so held-1 gets 2 and held-2 gets 3. The resend came
    // last but gets its old 1 back and uses no number.
    EXPECT_EQ(must(grouped[1].get()).seq, 2);
    EXPECT_EQ(must(second.get()).seq, 3);
    const Appended repeat = must(resent.get());
    EXPECT_TRUE(repeat.isRepeat);
    EXPECT_EQ(repeat.seq, 1);
    EXPECT_THAT(seqsOf(held), ElementsAre(1, 2, 3));
    EXPECT_EQ(appender.waiting(), 0);
    EXPECT_EQ(must(appender.append(db, batchOf(held, "after"))).seq, 4);
}

// The old receipts are between 7 days 1 hour and about 7 days 8 hours old, as each of the 25001 is
// a second older than the one before. The one at 6 days 23 hours lies just inside the week, and
// the 1002 new ones of a single client show that their number alone removes none.
TEST_F(Appending, ReceiptsAreKeptForAWeekHoweverManyAndTheOlderForgottenInSteps) {
    const std::string design = newDesign(), other = newDesign();
    // More old ones than one step forgets.
    must(db.exec(R"(
        INSERT INTO design_batch_receipts(design_id, client_id, batch_id, seq, created_at)
        SELECT $1::uuid, 'busy', n::text, n, now() FROM generate_series(1, 1002) n
        UNION ALL SELECT $2::uuid, 'busy', 'elsewhere', 1, now()
        UNION ALL SELECT $1, 'quiet', 'recent', 1003, now() - interval '6 days 23 hours'
        UNION ALL SELECT $1, 'quiet', 'old' || n, n, now() - interval '7 days 1 hour' - n * interval '1 second'
                  FROM generate_series(1, 25001) n)",
                 design, other));
    EXPECT_EQ(must(forgetOldReceipts(db)), 25001);
    using Kept = std::tuple<std::string, std::string, int64_t, int64_t>;
    EXPECT_THAT(must(db.all<Kept>(R"(
        SELECT design_id::text, client_id, count(*), min(seq) FROM design_batch_receipts
        GROUP BY design_id, client_id ORDER BY design_id = $1 DESC, client_id)",
                                  design)),
                ElementsAre(Kept{design, "busy", 1002, 1}, Kept{design, "quiet", 1, 1003}, Kept{other, "busy", 1, 1}));
    // A second run finds nothing, so the first one went on through its steps until no old receipt
    // was left.
    EXPECT_EQ(must(forgetOldReceipts(db)), 0);
}

// Two writers put batches into the same six designs, one in forward and one in reverse order. If
// each statement locked the rows in the order given, the two could deadlock, and that would come
// back as an error text in place of "no error".
TEST(AppendingTogether, StatementsOverTheSameDesignsInOppositeOrdersAllGoInWithoutGaps) {
    const auto pool = must(db::open({}, newTestDatabase()));
    const db::Session db{*pool, Context::detached(60s)};
    const auto user = must(db.one<std::string>("INSERT INTO users(email, name) VALUES ('a@b', 'A') RETURNING id"));
    const auto designs =
        must(db.all<std::string>("INSERT INTO designs(owner_id, title, width, height, document_key) "
                                 "SELECT $1, 'D', 8, 6, '' FROM generate_series(1, 6) RETURNING id",
                                 user));
    constexpr int rounds = 150;
    const auto write = [&](bool reversed) {
        std::vector<std::string> batchIds;
        for (int round = 0; round < rounds; ++round) {
            // The suffix keeps the writers' ids apart, so 0f and 0r are two new batches and
            // neither is taken for a repeat of the other.
            const std::string batchId = std::to_string(round) + (reversed ? "r" : "f");
            std::vector<NewBatch> batches;
            for (const std::string& id : designs) {
                batches.push_back(
                    {.designId = id, .userId = user, .clientId = "c", .batchId = batchId, .ops = someOps});
            }
            // The reversal comes before the pointers are taken, so these follow the reversed order
            // and index still matches the batch and its outcome.
            if (reversed) std::ranges::reverse(batches);
            std::vector<const NewBatch*> pointers;
            for (const NewBatch& batch : batches) pointers.push_back(&batch);
            const auto outcome = appendNewBatches(db, pointers);
            if (!outcome) return outcome.error().text();
            // A design that the other statement held was passed over, and goes the single way.
            for (size_t index = 0; index < batches.size(); ++index) {
                if ((*outcome)[index]) continue;
                if (const auto single = appendBatch(db, batches[index]); !single) return single.error().text();
            }
        }
        return std::string("no error");
    };
    auto forwards = std::async(std::launch::async, write, false);
    auto backwards = std::async(std::launch::async, write, true);
    EXPECT_EQ(forwards.get(), "no error");
    EXPECT_EQ(backwards.get(), "no error");
    for (const std::string& id : designs) {
        // 150 rounds by two writers make 300 batches per design. Finding 300 different numbers
        // between 1 and 300 means that none is missing or was given twice.
        EXPECT_EQ(must(db.one<int64_t>("SELECT count(DISTINCT seq) FILTER (WHERE seq BETWEEN 1 AND $2) FROM design_ops "
                                       "WHERE design_id = $1",
                                       id, 2 * rounds)),
                  2 * rounds);
    }
}

}  // namespace
}  // namespace orvane::app
