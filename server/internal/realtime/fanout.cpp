/*
 * Queues a room's posts under a short lock and delivers them in batches outside it. The post that
 * finds the room idle makes its caller the deliverer, and until that role is given up other
 * threads only add to the queue. A batch is replayed in order against the deliverer's own list of
 * members, gathering pointers to each member's messages, which then go to its outbox in one call.
 * Large or late work moves to another thread together with the role.
 */
#include "realtime/fanout.h"

#include <limits>
#include <utility>

#include "realtime/room.h"

namespace orvane::realtime {

bool Fanout::enter(std::shared_ptr<Conn> conn) {
    const std::lock_guard lock(mutex_);
    ++members_;
    return post(Enter{std::move(conn)}, 0);
}

// The post holds a bare address. The connection stays alive until then through its entry in
// `present_`, or through the `Enter` still queued before this.
bool Fanout::leave(const Conn& conn) {
    const std::lock_guard lock(mutex_);
    --members_;
    return post(Leave{&conn}, 0);
}

bool Fanout::toAll(Posting posting, std::move_only_function<Message()> encode) {
    const std::lock_guard lock(mutex_);
    // Costs one for each member: in a room of ten, 25 waiting messages cost 250 and stay with the
    // poster, while 26 cost 260 and are handed off.
    return post(ToAll{std::move(posting), std::move(encode)}, members_);
}

bool Fanout::toOne(std::shared_ptr<Conn> conn, Posting posting) {
    const std::lock_guard lock(mutex_);
    return post(ToOne{std::move(conn), std::move(posting)}, 1);
}

bool Fanout::signal(std::shared_ptr<GoneSignals> signals) {
    const std::lock_guard lock(mutex_);
    const size_t cost = signals->removed.size() + signals->staying.size();
    return post(std::move(signals), cost);
}

// Needs `mutex_` held. Gives true only when nobody was delivering, and marks the caller as the
// deliverer in the same step; if that caller never delivers, the room stays silent.
bool Fanout::post(Post post, size_t cost) {
    posts_.push_back(std::move(post));
    cost_ += cost;
    return !std::exchange(delivering_, true);
}

void Fanout::deliver(const Handoff& handoff) {
    if (!handoff) {
        while (deliverWaiting(std::numeric_limits<size_t>::max()) == Batch::delivered) {
        }
        return;
    }
    // `delivering_` stays true across the handoff, so no other thread starts in between. The
    // closure keeps this object alive, and its empty `Handoff` selects the loop above.
    const auto handOff = [&] { handoff([self = shared_from_this()] { self->deliver(Handoff()); }); };
    switch (deliverWaiting(postingsForAPoster)) {
        case Batch::none: return;
        // Nothing was taken from the queue, so the other thread finds it whole.
        case Batch::tooLarge: return handOff();
        case Batch::delivered: break;
    }
    // What came meanwhile is the crowd's, and the poster has its own work to do.
    {
        // Checking the queue and giving up the role share one lock. Otherwise a post arriving
        // between them would be told that someone is delivering, and would be left lying.
        const std::lock_guard lock(mutex_);
        if (posts_.empty()) {
            delivering_ = false;
            return;
        }
    }
    handOff();
}

Fanout::Batch Fanout::deliverWaiting(size_t largest) {
    {
        const std::lock_guard lock(mutex_);
        if (posts_.empty()) {
            delivering_ = false;
            return Batch::none;
        }
        if (cost_ > largest) return Batch::tooLarge;
        // Swapping keeps the lock short and leaves the posters an empty vector whose room is
        // already allocated.
        batch_.swap(posts_);
        cost_ = 0;
    }
    toEveryone_ = false;
    // Members gather pointers into `batch_`, so it must stay unchanged until they have been
    // flushed.
    for (Post& post : batch_) deliver(post);
    if (toEveryone_) {
        for (Member& member : present_) flush(member);
    } else {
        for (const Conn* conn : touched_) {
            // A member may have left later in the same batch; it was flushed as it left, and is
            // not found here.
            if (const auto place = places_.find(conn); place != places_.end()) flush(present_[place->second]);
        }
    }
    touched_.clear();
    // Its room serves the next batch.
    batch_.clear();
    return Batch::delivered;
}

void Fanout::deliver(Post& post) {
    if (auto* enter = std::get_if<Enter>(&post)) {
        places_.emplace(enter->conn.get(), present_.size());
        present_.push_back({.conn = std::move(enter->conn)});
    } else if (const auto* leave = std::get_if<Leave>(&post)) {
        const auto place = places_.find(leave->conn);
        // Whoever leaves still gets what was sent before.
        flush(present_[place->second]);
        // The last member fills the gap, so removal moves only one: when A leaves A, B, C, then C
        // takes place 0 and its index is corrected.
        if (place->second + 1 != present_.size()) {
            present_[place->second] = std::move(present_.back());
            places_[present_[place->second].conn.get()] = place->second;
        }
        present_.pop_back();
        places_.erase(place);
    } else if (auto* all = std::get_if<ToAll>(&post)) {
        // Encoded once for the whole room, on the delivering thread.
        if (all->encode) all->posting.message = all->encode();
        const bool lossy = all->posting.lane == Lane::lossy;
        for (Member& member : present_) {
            // The outbox would drop the rest.
            if (lossy && member.lossy == Outbox::maxLossy) {
                if (all->posting.counted) ++losses_->droppedCursors;
                continue;
            }
            member.waiting.push_back(&all->posting);
            member.lossy += lossy ? 1 : 0;
        }
        toEveryone_ = true;
    } else if (auto* one = std::get_if<ToOne>(&post)) {
        const auto place = places_.find(one->conn.get());
        // Someone outside the room is served directly, such as a browser being told that its last
        // tab here was dropped.
        if (place == places_.end()) {
            count(one->conn->outbox.enqueueAll(one->posting));
            return;
        }
        present_[place->second].waiting.push_back(&one->posting);
        touched_.push_back(one->conn.get());
    } else {
        // Each browser's signals follow what it was sent before them.
        for (Member& member : present_) flush(member);
        GoneSignals& signals = *std::get<std::shared_ptr<GoneSignals>>(post);
        // Must run before the signals are delivered, as it fills in the messages and client ids
        // read there. Taking `encode` out releases what it holds.
        if (signals.encode) signals.toStaying = std::exchange(signals.encode, {})(signals.removed, signals.staying);
        deliver(signals);
    }
}

void Fanout::deliver(GoneSignals& signals) {
    // The signals hold every connection that they name.
    struct Receiver {
        Conn* conn;
        std::vector<Posting> own;
        std::vector<std::string> clientIds;
    };
    std::vector<Receiver> receivers;
    std::unordered_map<const Conn*, size_t> places;
    // Finds or adds the entry of a connection, so several tabs of one browser share it. The
    // reference holds only until the next call, which may grow the vector.
    const auto receiver = [&](Conn* conn) -> Receiver& {
        const auto [place, isNew] = places.emplace(conn, receivers.size());
        if (isNew) receivers.push_back({.conn = conn});
        return receivers[place->second];
    };
    for (GoneSignals::Removed& tab : signals.removed) receiver(tab.conn.get()).own.push_back({.message = tab.own});
    for (GoneSignals::Staying& tab : signals.staying) {
        receiver(tab.conn.get()).clientIds.push_back(std::move(tab.clientId));
    }

    std::vector<const Posting*> order;
    for (Receiver& target : receivers) {
        order.clear();
        for (const Posting& posting : target.own) order.push_back(&posting);
        // A browser with both removed and staying tabs gets the signals of its removed tabs first.
        if (!order.empty()) count(target.conn->outbox.enqueueAll(order));
        if (target.clientIds.empty()) continue;
        if (!target.conn->outbox.enqueueCopies({signals.toStaying, std::move(target.clientIds)})) ++losses_->kicked;
    }
}

void Fanout::flush(Member& member) {
    if (member.waiting.empty()) return;
    // The outbox takes everything in one call, and only then may the pointers be dropped.
    count(member.conn->outbox.enqueueAll(member.waiting));
    member.waiting.clear();
    member.lossy = 0;
}

// The counters are atomic because they are added to outside the hub's lock.
void Fanout::count(const Refusals& refusals) {
    if (refusals.reliable > 0) losses_->kicked += refusals.reliable;
    if (refusals.lossy > 0) losses_->droppedCursors += refusals.lossy;
}

}  // namespace orvane::realtime
