/*
 * Runs the notification service against a new database, with a sender that each test can replace.
 * Jobs and tests put mail into the outbox through enqueue; a pass runs the jobs, sends what is due
 * and records the outcome in the rows that statuses() reads. The manual clock decides when a purge
 * is due, while the age of a row comes from the database's own time.
 */
#include "notify/service.h"

#include "db/migrate.h"
#include "support/peers.h"
#include "support/results.h"

namespace orvane::notify {
namespace {

using testing::ElementsAre;
using Send = std::function<Result<>(const mail::Message&)>;

class SenderOf final : public mail::Sender {
public:
    explicit SenderOf(const Send& send) : send_(send) {}
    Result<> send(const Context& /*ctx*/, const mail::Message& message) const override { return send_(message); }

private:
    // A reference, so that a test can assign a new function to send after the service has been
    // built.
    const Send& send_;
};

struct Notify : testing::Test {
    std::vector<std::string> statuses() {
        return must(db.all<std::string>("SELECT status FROM notification_outbox ORDER BY status"));
    }

    std::vector<std::string> sent;
    Send send = [this](const mail::Message& message) -> Result<> {
        sent.push_back(message.subject);
        return {};
    };
    ManualClock clock;
    std::unique_ptr<db::Pool> pool = must(db::open({}, newTestDatabase()));
    db::Session db{*pool, {}};
    // Built from the members above, so it must be declared after them and is destroyed before they
    // are.
    Service service{std::make_unique<SenderOf>(send), *pool, clock};
    std::stop_source stop;
};

TEST_F(Notify, WhatAJobCommitsLeavesInTheSamePass) {
    service.addJob([this](const Context&) -> Result<> {
        // Never committed: the transaction is rolled back as the job returns its error, and the
        // queued mail goes with it.
        const auto tx = TRY(db.begin());
        TRY(Service::enqueue(tx, Category::comment, "", {.to = "ada@example.com", .subject = "rolled back"}));
        return Error("a failing job does not stop the next");
    });
    service.addJob([this](const Context&) -> Result<> {
        auto tx = TRY(db.begin());
        const auto user = TRY(tx.one<std::string>("INSERT INTO users(email, name) VALUES ('a@b', 'A') RETURNING id"));
        // The byte \xff is not valid UTF-8, which the database would refuse as text, so it arrives
        // as U+FFFD.
        TRY(Service::enqueue(tx, Category::comment, user, {.to = "a@b", .subject = "committed \xff"}));
        return tx.commit();
    });
    service.runOnce({});
    EXPECT_THAT(sent, ElementsAre("committed \uFFFD"));
}

TEST_F(Notify, WakesDuringAPassCauseOneMore) {
    int passes = 0;
    service.addJob([&](const Context&) -> Result<> {
        if (++passes == 1) {
            // Ten wakes during one pass merge into a single further pass, which makes two in all.
            // The run itself ends when its three seconds are up.
            for (int count = 0; count < 10; ++count) service.wake();
        }
        return {};
    });
    service.run(Context::detached(3s));
    EXPECT_EQ(passes, 2);
}

TEST_F(Notify, AMailAcceptedDuringShutdownIsMarkedSent) {
    // The first send stops the service and still succeeds. Its row must be updated although the
    // context has ended, or the same mail would go out again later; the second mail stays pending.
    send = [this](const mail::Message&) -> Result<> {
        stop.request_stop();
        return {};
    };
    must(Service::enqueue(db, Category::team, "", {.to = "ada@example.com"}));
    must(Service::enqueue(db, Category::team, "", {.to = "bob@example.com"}));
    service.run(Context(stop.get_token()));
    EXPECT_THAT(statuses(), ElementsAre("pending", "sent"));
}

TEST_F(Notify, OldFinishedRowsArePurgedOnceAnHour) {
    // A next attempt at infinity keeps the pending row from being sent. Of the rows aged 31 days
    // the failed one goes and the pending one stays.
    must(db.exec(R"(
        INSERT INTO notification_outbox(category, recipient, status, created_at, next_attempt_at)
        SELECT 'team', 'a@b', status, now() - days * interval '1 day', 'infinity'
        FROM (VALUES ('failed', 31), ('pending', 31), ('sent', 29)) AS aged(status, days))"));
    service.runOnce({});
    EXPECT_THAT(statuses(), ElementsAre("pending", "sent"));

    // The sent row is now 31 days old, but stays until the clock has moved past the hour since the
    // last purge.
    must(db.exec("UPDATE notification_outbox SET created_at = created_at - interval '2 days'"));
    service.runOnce({});
    EXPECT_THAT(statuses(), ElementsAre("pending", "sent"));
    clock.advance(61min);
    service.runOnce({});
    EXPECT_THAT(statuses(), ElementsAre("pending"));
}

}  // namespace
}  // namespace orvane::notify
