#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "realtime/outbox.h"

namespace orvane::realtime {

struct Conn;

/// The hub's figures that deliveries add to, outside its lock.
struct Losses {
    std::atomic<int64_t> droppedCursors = 0;
    std::atomic<int64_t> kicked = 0;
};

/// Runs a delivery on a thread of its own, so that a large one holds up no event loop and no request.
using Handoff = std::function<void(std::move_only_function<void()>)>;

/// The "gone" call signals that a revocation owes: each removed tab's to itself, and one to every tab that
/// stays from each removed tab. Encoded by `encode` when they are delivered; those to the tabs that stay are made
/// for each browser from the one list of removed tabs as its socket writes them.
struct GoneSignals {
    struct Removed {
        std::shared_ptr<Conn> conn;
        Message own;  ///< Addressed to itself.
    };
    struct Staying {
        std::shared_ptr<Conn> conn;
        std::string clientId;  ///< Once encoded, as it stands between the quotes of a JSON string.
    };
    std::vector<Removed> removed;
    std::vector<Staying> staying;
    using ToStaying = std::shared_ptr<const std::vector<Addressed>>;
    /// Each removed tab's signal, in their order, to address to the tabs that stay.
    ToStaying toStaying;
    /// Fills in `own` and the client ids, and gives `toStaying`.
    std::move_only_function<ToStaying(std::vector<Removed>&, std::vector<Staying>&)> encode;
};

/// What one room sends to its browsers, delivered outside the hub's lock in the order in which it was sent.
///
/// The hub posts under its own lock, so the posts follow the order of its changes. Who is in the room is
/// posted too, and the deliverer keeps its own record of it, so that a browser gets exactly what the room
/// sent while it was there. Fan-out costs the hub's lock nothing; what piles up while a delivery runs goes
/// out in the next one, to each browser at once.
///
/// Safe from any thread. One thread at a time delivers: the one whose post found the room idle, which must
/// then call `deliver` once it has let go of the hub's lock.
class Fanout : public std::enable_shared_from_this<Fanout> {
public:
    explicit Fanout(std::shared_ptr<Losses> losses) : losses_(std::move(losses)) {}

    // Each is true when the caller is to deliver.
    bool enter(std::shared_ptr<Conn> conn);
    bool leave(const Conn& conn);
    /// With `encode`, the message is encoded when it is delivered.
    bool toAll(Posting posting, std::move_only_function<Message()> encode = {});
    bool toOne(std::shared_ptr<Conn> conn, Posting posting);
    bool signal(std::shared_ptr<GoneSignals> signals);

    /// Delivers what waits, and what comes meanwhile. With `handoff`, anything large or late is left to it.
    void deliver(const Handoff& handoff);

private:
    /// At most this many messages are delivered on the thread that posted them, which is an event loop or a
    /// request's: a room of ten's cursor moves, but not a crowd's.
    static constexpr size_t postingsForAPoster = 256;

    struct Enter {
        std::shared_ptr<Conn> conn;
    };
    struct Leave {
        const Conn* conn;
    };
    struct ToAll {
        Posting posting;
        std::move_only_function<Message()> encode;
    };
    struct ToOne {
        std::shared_ptr<Conn> conn;
        Posting posting;
    };
    using Post = std::variant<Enter, Leave, ToAll, ToOne, std::shared_ptr<GoneSignals>>;

    struct Member {
        std::shared_ptr<Conn> conn;
        std::vector<const Posting*> waiting;  ///< Of the posts being delivered.
        size_t lossy = 0;                     ///< Of those waiting.
    };

    enum class Batch { none, delivered, tooLarge };

    bool post(Post post, size_t cost);
    /// Delivers what waits, unless it costs more than `largest` messages.
    Batch deliverWaiting(size_t largest);
    void deliver(Post& post);
    void deliver(GoneSignals& signals);
    void flush(Member& member);
    void count(const Refusals& refusals);

    const std::shared_ptr<Losses> losses_;

    std::mutex mutex_;
    std::vector<Post> posts_;
    size_t cost_ = 0;     ///< Of `posts_`, in messages.
    size_t members_ = 0;  ///< As posted.
    bool delivering_ = false;

    // The deliverer's own.
    std::vector<Post> batch_;
    std::vector<Member> present_;
    std::unordered_map<const Conn*, size_t> places_;  ///< In `present_`.
    std::vector<const Conn*> touched_;                ///< Members that a batch sent a message of their own.
    bool toEveryone_ = false;                         ///< Whether a batch sent the whole room something.
};

}  // namespace orvane::realtime
