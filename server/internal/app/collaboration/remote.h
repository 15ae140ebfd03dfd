#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "outbound/client.h"
#include "realtime/publish_batch.h"
#include "realtime/publisher.h"

namespace orvane::app {

/// The `Publisher` of a server whose hub is the separate realtime service. Calls are queued, and `run` posts
/// them in order, in batches. Safe from any thread.
class Remote final : public realtime::Publisher {
public:
    /// What waits for the service, the batch being posted included, is at most this many bytes of encoded
    /// calls (and at most 10,000 calls). A call that would go beyond it is lost.
    static constexpr size_t queueByteCapacity = 32 * MiB;

    /// `clock` dates revocations; it must be the one that dates the tickets.
    Remote(Url publishUrl, std::string_view secret, const Clock& clock = systemClock());

    /// The sender task: returns when the context ends.
    void run(const Context& ctx);
    /// How many calls were lost: to a full queue, to their size, or with a batch that failed twice.
    int64_t dropped() const { return dropped_; }

    void broadcast(const realtime::Event& event) override;
    void publish(const std::vector<std::string>& userIds, const realtime::Event& event) override;
    void renameUser(std::string_view userId, std::string_view name) override;
    void revoke(std::string_view designId, std::string_view userId, std::string_view via) override;
    void setAvatar(std::string_view userId, std::string_view url) override;

private:
    struct Batch {
        std::string body;
        int64_t count = 0;
        size_t bytes = 0;  ///< Its items' share of `heldBytes_`.
    };

    void push(const realtime::PublishItem& item);
    Result<Batch> gather(const Context& ctx);
    /// The error says why the service took no batch: it was out of reach, or it refused the secret.
    Result<> post(const Context& ctx, std::string_view body) const;
    void reportLost(int64_t count, const Error& reason);
    void release(const Batch& batch);

    const Url url_;
    const std::string authorization_;
    const Clock& clock_;
    const outbound::Client client_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::string> queue_;  ///< Items, already encoded.
    size_t heldBytes_ = 0;           ///< Those of `queue_` and of the batch being posted.
    std::atomic<int64_t> dropped_{0};
};

}  // namespace orvane::app
