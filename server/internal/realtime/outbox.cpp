#include "realtime/outbox.h"

#include <algorithm>

namespace orvane::realtime {
namespace {

constexpr http::CloseFrame tooFarBehind{1013, "too far behind"};

constexpr size_t page = 4 * KiB;

/// The memory that a message holds: the allocator gives a large one whole pages.
size_t footprint(const Message& message) {
    const size_t size = message->size();
    return size < page ? size : (size + page - 1) / page * page;
}

size_t footprint(const std::vector<Message>& messages) {
    size_t size = 0;
    for (const Message& message : messages) size += footprint(message);
    return size;
}

/// A large message is written from where it is, shared with the other sockets that get it; small ones are
/// gathered into one text, since each piece costs a write about as much as copying a small one.
http::Outgoing batch(const std::vector<Message>& messages) {
    constexpr size_t sharedFrom = 4 * KiB;
    const auto isLarge = [](const Message& message) { return message->size() >= sharedFrom; };
    if (messages.size() == 1 && isLarge(messages.front())) return http::Pieces{messages};
    if (messages.size() == 1) return *messages.front();

    size_t gatheredSize = messages.size() + 1;
    for (const Message& message : messages) gatheredSize += isLarge(message) ? 0 : message->size();
    std::string gathered;
    gathered.reserve(gatheredSize);
    http::Pieces frame;
    for (size_t index = 0; index < messages.size(); ++index) {
        const Message& message = messages[index];
        gathered += index == 0 ? '[' : ',';
        if (!isLarge(message)) {
            gathered += *message;
            continue;
        }
        frame.texts.push_back(share(std::exchange(gathered, {})));
        frame.texts.push_back(message);
    }
    gathered += ']';
    if (frame.texts.empty()) return gathered;
    frame.texts.push_back(share(std::move(gathered)));
    return frame;
}

}  // namespace

bool Outbox::overflowsLocked(size_t added, size_t replaced) {
    const size_t staying = waitingBytes_ - replaced;
    const bool tooMany = replaced == 0 && reliable_.size() >= maxReliable;
    overflowed_ = overflowed_ || tooMany || (staying > 0 && staying + added > maxReliableBytes);
    if (overflowed_) {
        reliable_.clear();
        latest_.clear();
        waitingBytes_ = writingBytes_;
    }
    return overflowed_;
}

bool Outbox::appendLocked(Message message) {
    if (overflowsLocked(footprint(message))) return false;
    waitingBytes_ += footprint(message);
    reliable_.push_back(std::move(message));
    return true;
}

bool Outbox::replaceLocked(std::string_view topic, Message message) {
    const auto held = std::ranges::find(latest_, topic, &std::pair<std::string, size_t>::first);
    if (held == latest_.end()) {
        if (!appendLocked(std::move(message))) return false;
        latest_.emplace_back(topic, reliable_.size() - 1);
        return true;
    }
    Message& waiting = reliable_[held->second];
    if (overflowsLocked(footprint(message), footprint(waiting))) return false;
    waitingBytes_ += footprint(message) - footprint(waiting);
    waiting = std::move(message);
    return true;
}

bool Outbox::appendLossyLocked(Message message) {
    if (lossy_.size() >= maxLossy) return false;
    lossy_.push_back(std::move(message));
    return true;
}

bool Outbox::enqueue(Message message) {
    const Posting posting{.message = std::move(message)};
    return enqueueAll(posting).reliable == 0;
}

bool Outbox::enqueueLatest(std::string_view topic, Message message) {
    const Posting posting{.message = std::move(message), .lane = Lane::latest, .topic = std::string(topic)};
    return enqueueAll(posting).reliable == 0;
}

bool Outbox::enqueueCursor(Message message) {
    const Posting posting{.message = std::move(message), .lane = Lane::lossy};
    return enqueueAll(posting).lossy == 0;
}

Refusals Outbox::enqueueAll(std::span<const Posting* const> postings) {
    Refusals refusals;
    std::unique_lock lock(mutex_);
    const size_t reliableBefore = reliable_.size(), lossyBefore = lossy_.size();
    for (const Posting* posting : postings) {
        bool taken = false;
        switch (posting->lane) {
            case Lane::reliable: taken = appendLocked(posting->message); break;
            case Lane::latest: taken = replaceLocked(posting->topic, posting->message); break;
            case Lane::lossy: taken = appendLossyLocked(posting->message); break;
        }
        if (taken || !posting->counted) continue;
        ++(posting->lane == Lane::lossy ? refusals.lossy : refusals.reliable);
    }
    // Only the first message of a queue wakes the socket: until that is taken, a wake or a write is under way.
    const bool first = reliableBefore == 0 && !reliable_.empty();
    const bool lossyFirst = lossyBefore == 0 && !lossy_.empty();
    const bool crowded = lossyBefore < maxLossy / 4 && lossy_.size() >= maxLossy / 4;
    lock.unlock();
    if (first || crowded) {
        wake_(http::Urgency::now);
    } else if (lossyFirst) {
        wake_(http::Urgency::soon);
    }
    return refusals;
}

// The socket asks again only once it has written the frame that it was last given.
http::Outgoing Outbox::next() {
    std::unique_lock lock(mutex_);
    waitingBytes_ -= std::exchange(writingBytes_, 0);
    if (!std::exchange(greeted_, true)) return R"({"t":"hello"})";
    if (overflowed_) return tooFarBehind;
    std::vector<Message> messages = std::exchange(reliable_, {});
    latest_.clear();
    messages.insert(messages.end(), std::make_move_iterator(lossy_.begin()), std::make_move_iterator(lossy_.end()));
    lossy_.clear();
    if (messages.empty()) return {};
    // What the frame holds counts until the socket is done with it.
    writingBytes_ = footprint(messages);
    waitingBytes_ = writingBytes_;
    lock.unlock();
    return batch(messages);
}

}  // namespace orvane::realtime
