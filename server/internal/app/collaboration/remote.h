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
    };

    void push(const realtime::PublishItem& item);
    Result<Batch> gather(const Context& ctx);
    /// The error says why the service took no batch: it was out of reach, or it refused the secret.
    Result<> post(const Context& ctx, std::string_view body) const;
    void reportLost(int64_t count, const Error& reason);

    const Url url_;
    const std::string authorization_;
    const Clock& clock_;
    const outbound::Client client_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::string> queue_;  ///< Items, already encoded.
    std::atomic<int64_t> dropped_{0};
};

}  // namespace orvane::app
