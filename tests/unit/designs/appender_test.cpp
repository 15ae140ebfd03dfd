#include "app/designs/appender.h"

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

    NewBatch batchOf(const std::string& designId, std::string_view batchId) const {
        return {.designId = designId, .userId = user, .clientId = "tab", .batchId = batchId, .ops = someOps};
    }

    /// Each append on a thread of its own, as requests come. The first waits at the row that `hold` has locked,
    /// and each of the others is in line before the next starts.
    std::vector<std::future<Result<Appended>>> appendMeanwhile(const db::Transaction& hold,
                                                               const std::vector<NewBatch>& batches) {
        std::vector<std::future<Result<Appended>>> outcomes;
        const Context patience = Context::detached(10s);
        for (const NewBatch& given : batches) {
            const NewBatch& batch = sent.emplace_back(given);  // Outlives the call, as the appends do.
            outcomes.push_back(std::async(std::launch::async, [this, &batch] {
                return appender.append(db::Session(*pool, Context::detached(30s)), batch);
            }));
            if (outcomes.size() == 1) {
                while (!must(hold.one<bool>("SELECT EXISTS (SELECT FROM pg_locks WHERE NOT granted)"))) {
                    must(patience.sleep(1ms));
                }
            }
            while (appender.waiting() < outcomes.size() - 1) must(patience.sleep(1ms));
        }
        return outcomes;
    }

    /// The transaction that stored each batch, by batch id.
    std::map<std::string, std::string> transactions() const {
        std::map<std::string, std::string> byBatch;
        for (const auto& [batchId, transaction] :
             must(db.all<std::tuple<std::string, std::string>>("SELECT batch_id, xmin::text FROM design_ops"))) {
            byBatch[batchId] = transaction;
        }
        return byBatch;
    }

    std::vector<int64_t> seqsOf(const std::string& designId) const {
        return must(db.all<int64_t>("SELECT seq FROM design_ops WHERE design_id = $1 ORDER BY seq", designId));
    }

    std::unique_ptr<db::Pool> pool = must(db::open({}, newTestDatabase()));
    db::Session db{*pool, {}};
    std::string user =
        must(db.one<std::string>("INSERT INTO users(email, name) VALUES ('ada@example.com', 'Ada') RETURNING id"));
    Appender appender{1};
    std::list<NewBatch> sent;  ///< What `appendMeanwhile` is appending.
};

/// Holds the design's row, so that an append to it stays in flight until the transaction ends.
db::Transaction holdRow(const db::Session& db, const std::string& designId) {
    db::Transaction hold = must(db.begin());
    must(hold.exec("SELECT FROM designs WHERE id = $1 FOR UPDATE", designId));
    return hold;
}

TEST_F(Appending, WaitersOfDifferentDesignsGoInOneCommitAndASecondBatchOfADesignInTheNext) {
    const std::string busy = newDesign(), first = newDesign(), second = newDesign();
    const json::Slice comments{R"([{"id":"c1","text":"Look"}])"};
    std::vector<NewBatch> batches{batchOf(busy, "busy"), batchOf(first, "first-1"), batchOf(first, "first-2"),
                                  batchOf(second, "second")};
    batches[3].comments = comments;
    batches[3].title = "Renamed";

    std::optional<db::Transaction> hold = holdRow(db, busy);
    auto outcomes = appendMeanwhile(*hold, batches);
    hold.reset();
    std::vector<int64_t> seqs;
    for (auto& outcome : outcomes) seqs.push_back(must(outcome.get()).seq);

    EXPECT_THAT(seqs, ElementsAre(1, 1, 2, 1));
    auto stored = transactions();
    EXPECT_EQ(stored["first-1"], stored["second"]) << "one commit for both designs";
    EXPECT_NE(stored["first-1"], stored["first-2"]);
    EXPECT_NE(stored["first-1"], stored["busy"]);
    EXPECT_EQ(must(db.one<std::string>("SELECT xmin::text FROM notification_events WHERE design_id = $1", second)),
              stored["second"]);
    EXPECT_EQ(must(db.one<std::string>("SELECT title FROM designs WHERE id = $1", second)), "Renamed");
    EXPECT_EQ(must(db.one<int64_t>("SELECT log_bytes FROM designs WHERE id = $1", first)),
              static_cast<int64_t>(2 * someOps.text.size()));
    EXPECT_EQ(must(db.one<int64_t>("SELECT count(*) FROM notification_events")), 1);
}

TEST_F(Appending, ARepeatInAGroupGetsItsNumberBackAndTheOthersStillGoIn) {
    const std::string busy = newDesign(), resent = newDesign(), other = newDesign();
    EXPECT_EQ(must(appender.append(db, batchOf(resent, "sent"))).seq, 1);
    EXPECT_EQ(must(appender.append(db, batchOf(resent, "later"))).seq, 2);

    std::optional<db::Transaction> hold = holdRow(db, busy);
    auto outcomes = appendMeanwhile(*hold, {batchOf(busy, "busy"), batchOf(resent, "sent"), batchOf(other, "new")});
    hold.reset();
    EXPECT_EQ(must(outcomes[0].get()).seq, 1);
    const Appended repeat = must(outcomes[1].get());
    EXPECT_TRUE(repeat.isRepeat);
    EXPECT_EQ(repeat.seq, 1);
    const Appended fresh = must(outcomes[2].get());
    EXPECT_FALSE(fresh.isRepeat);
    EXPECT_EQ(fresh.seq, 1);

    EXPECT_THAT(seqsOf(resent), ElementsAre(1, 2));
    EXPECT_THAT(seqsOf(other), ElementsAre(1));
    EXPECT_EQ(must(db.one<int64_t>("SELECT head_seq FROM designs WHERE id = $1", resent)), 2);
}

TEST_F(Appending, AGroupWhoseDesignIsGoneFailsOnlyThatBatch) {
    const std::string busy = newDesign(), gone = newDesign(), kept = newDesign();
    must(db.exec("DELETE FROM designs WHERE id = $1", gone));
    std::optional<db::Transaction> hold = holdRow(db, busy);
    auto outcomes = appendMeanwhile(*hold, {batchOf(busy, "busy"), batchOf(gone, "lost"), batchOf(kept, "kept")});
    hold.reset();
    EXPECT_TRUE(outcomes[0].get());
    EXPECT_TRUE(outcomes[1].get().failedWith(db::errNoRows));
    EXPECT_EQ(must(outcomes[2].get()).seq, 1);
}

TEST_F(Appending, ADesignThatSomeoneHoldsHoldsUpNoOtherDesignInItsGroup) {
    const std::string busy = newDesign(), held = newDesign(), free = newDesign();
    // The restore's part: another transaction holds a design for as long as it likes.
    std::promise<void> release;
    std::promise<void> holding;
    auto holder = std::async(std::launch::async, [&] {
        const db::Transaction hold = holdRow(db, held);
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();

    std::optional<db::Transaction> hold = holdRow(db, busy);
    auto outcomes = appendMeanwhile(*hold, {batchOf(busy, "busy"), batchOf(held, "held"), batchOf(free, "free")});
    hold.reset();
    EXPECT_EQ(must(outcomes[0].get()).seq, 1);
    const bool freeWentOn = outcomes[2].wait_for(10s) == std::future_status::ready;
    const bool heldWaited = outcomes[1].wait_for(200ms) == std::future_status::timeout;
    release.set_value();
    holder.get();
    EXPECT_TRUE(freeWentOn) << "the free design waited for the held one";
    EXPECT_TRUE(heldWaited);
    EXPECT_EQ(must(outcomes[2].get()).seq, 1);
    EXPECT_EQ(must(outcomes[1].get()).seq, 1);
    EXPECT_THAT(seqsOf(held), ElementsAre(1));
}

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
            const std::string batchId = std::to_string(round) + (reversed ? "r" : "f");
            std::vector<NewBatch> batches;
            for (const std::string& id : designs) {
                batches.push_back(
                    {.designId = id, .userId = user, .clientId = "c", .batchId = batchId, .ops = someOps});
            }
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
        EXPECT_EQ(must(db.one<int64_t>("SELECT count(DISTINCT seq) FILTER (WHERE seq BETWEEN 1 AND $2) FROM design_ops "
                                       "WHERE design_id = $1",
                                       id, 2 * rounds)),
                  2 * rounds);
    }
}

}  // namespace
}  // namespace orvane::app
