#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "http/websocket.h"

namespace orvane::realtime {

/// One JSON object, encoded once and shared by everyone who gets it.
using Message = std::shared_ptr<const std::string>;

inline Message share(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

/// A message that each receiving tab gets addressed to itself: the tab's client id, as it stands between the
/// quotes of a JSON string, goes between `head` and `tail`.
struct Addressed {
    std::string head, tail;
};

/// One browser's copies of messages that many browsers get: each message addressed to each of `clientIds` in
/// turn. The messages are shared, and each browser's copies are made as they are written, so that what many
/// get is held once, and what each gets costs it its client ids.
struct Copies {
    std::shared_ptr<const std::vector<Addressed>> messages;
    std::vector<std::string> clientIds;  ///< As they stand between the quotes of a JSON string.
};

/// How a message waits for a browser.
enum class Lane {
    reliable,  ///< In order, and all of it.
    latest,    ///< The same, but it takes the place of the message of its topic that has not left yet.
    lossy,     ///< Dropped when the browser has enough of them waiting.
};

/// One message for one browser, or the same for many.
struct Posting {
    Message message;
    Lane lane = Lane::reliable;
    std::string topic = {};  ///< Of the latest lane.
    bool counted = true;     ///< Whether a refusal counts in the hub's figures.
};

/// What a browser refused, of the postings that count.
struct Refusals {
    int64_t reliable = 0;
    int64_t lossy = 0;
};

/// What waits to be written to one browser. Adding never blocks, so a slow browser delays nobody.
/// Safe from any thread.
class Outbox {
public:
    static constexpr size_t maxReliable = 4096;
    /// The memory that may wait, the frame being written included; a message of 4 KiB or more counts in
    /// whole pages of 4 KiB. One message is always taken when nothing waits, so that a browser that keeps up
    /// gets even the largest event.
    static constexpr size_t maxReliableBytes = 8 * MiB;
    static constexpr size_t maxLossy = 64;
    /// Where the copies made for one frame stop. Every browser that gets copies holds such a frame while its
    /// socket writes it: 1,000 tabs told of 2,000 removed ones grew the program by 50 MiB at its peak with frames
    /// of 32 KiB, and by 34 MiB with 16 KiB.
    static constexpr size_t copiesPerFrame = 16 * KiB;

    explicit Outbox(http::Wake wake) : wake_(std::move(wake)) {}

    /// For what must arrive, in order. False when the browser is too far behind, which ends its connection.
    bool enqueue(Message message);
    /// The same for a state of which only the latest counts: it takes the place of the message of the same
    /// `topic` that has not left yet, if there is one.
    bool enqueueLatest(std::string_view topic, Message message);
    /// For what the next one replaces. False when it was dropped.
    bool enqueueCursor(Message message);
    /// Like `enqueue`. The copies wait as one message, of the bytes of their client ids, and go out in frames
    /// of about `copiesPerFrame` bytes, each made when it is written.
    bool enqueueCopies(Copies copies);
    /// Each in its lane, as one call for each would take them, with one lock and one wake for all.
    Refusals enqueueAll(std::span<const Posting* const> postings);
    Refusals enqueueAll(const Posting& posting) {
        const Posting* const one = &posting;
        return enqueueAll({&one, 1});
    }

    /// First the greeting; then all that waits, as one message or a JSON array of them.
    http::Outgoing next();

private:
    /// A message, or copies of which the first `made` have been written.
    struct Waiting {
        Message message;
        std::shared_ptr<const Copies> copies;
        size_t made = 0;
    };

    /// Whether `added` more bytes would leave the browser too far behind; if so, it is.
    bool overflowsLocked(size_t added, size_t replaced = 0);
    bool appendLocked(Waiting waiting);
    bool replaceLocked(std::string_view topic, Message message);
    bool appendLossyLocked(Message message);
    bool hasReliableLocked() const { return !reliable_.empty() || overflowed_; }
    /// Lets go of the lock, and wakes the socket if the queues now hold what it had nothing of before.
    void wake(std::unique_lock<std::mutex>& lock, bool hadReliable, size_t lossyBefore);

    const http::Wake wake_;
    std::mutex mutex_;
    std::vector<Waiting> reliable_;
    std::vector<std::pair<std::string, size_t>> latest_;  ///< Topics, and their places in `reliable_`.
    size_t waitingBytes_ = 0;                             ///< Of `reliable_` and of the frame being written.
    size_t writingBytes_ = 0;
    std::vector<Message> lossy_;
    bool greeted_ = false;
    bool overflowed_ = false;
};

}  // namespace orvane::realtime
