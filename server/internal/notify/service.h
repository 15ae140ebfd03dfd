#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "db/session.h"
#include "mail/sender.h"

namespace orvane::notify {

enum class Category { comment, share, team };

/// The one way that e-mail leaves the server. Safe from any thread, `addJob` apart.
///
/// Queued e-mails wait in the database, and several processes may drain them together. Each is sent at
/// least once: twice only when a process dies between the send and its bookkeeping.
class Service {
public:
    using Job = std::function<Result<>(const Context&)>;

    /// The pool and the clock outlive the service.
    Service(std::unique_ptr<mail::Sender> mailer, db::Pool& pool, const Clock& clock = systemClock())
        : mailer_(std::move(mailer)), pool_(pool), clock_(clock) {}

    /// Jobs run in every pass, in the order added, before the outbox is drained. Only before `run` starts.
    void addJob(Job job) { jobs_.push_back(std::move(job)); }

    /// Makes a pass now, then every five seconds and after each `wake`, until `ctx` ends.
    void run(const Context& ctx);
    /// One pass: the jobs, every e-mail that is due, and once an hour the purge of old rows.
    void runOnce(const Context& ctx);
    /// Asks for one more pass, without waiting.
    void wake();

    /// Queues an e-mail; in a transaction, exactly when that commits. `userId` is the recipient's account, or
    /// empty. Call `wake` afterwards, unless a job is queueing.
    static Result<> enqueue(const db::Execer& db, Category category, std::string_view userId,
                            const mail::Message& message);

    /// For an e-mail that a person is waiting for: tries up to three times, even a suppressed address, and
    /// records the outcome without the content. It blocks, so hold no database connection.
    Result<> sendNow(const Context& ctx, const mail::Message& message) const;

    /// Whether the address, in any case, has bounced or complained.
    Result<bool> suppressed(const Context& ctx, std::string_view address) const;

private:
    /// False when nothing is due.
    Result<bool> sendNext(const Context& ctx) const;
    bool takePurgeTurn();

    const std::unique_ptr<mail::Sender> mailer_;
    db::Pool& pool_;
    const Clock& clock_;
    std::vector<Job> jobs_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool woken_ = false;
    std::optional<Instant> lastPurge_;
};

}  // namespace orvane::notify
