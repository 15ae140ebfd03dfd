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

/// What one browser's copies hold: the messages are shared with the others who get them.
size_t footprint(const Copies& copies) {
    size_t size = sizeof(Copies);
    for (const std::string& clientId : copies.clientIds) size += clientId.size();
    return size;
}

size_t footprint(const Message& message, const std::shared_ptr<const Copies>& copies) {
    return copies ? footprint(*copies) : footprint(message);
}

size_t copyCount(const Copies& copies) { return copies.messages->size() * copies.clientIds.size(); }

/// The n-th copy: each message to each client id in turn.
std::pair<const Addressed&, const std::string&> copyAt(const Copies& copies, size_t n) {
    const size_t clientIds = copies.clientIds.size();
    return {(*copies.messages)[n / clientIds], copies.clientIds[n % clientIds]};
}

size_t copySize(const Copies& copies, size_t n) {
    const auto [message, clientId] = copyAt(copies, n);
    return message.head.size() + clientId.size() + message.tail.size();
}

/// What one frame is made of: taken from the queues under the lock, and made into text after it.
class Frame {
public:
    void add(Message message) {
        bytes_ += footprint(message);
        ++count_;
        parts_.push_back({.message = std::move(message)});
    }

    /// Adds copies from the `from`-th on, at least one and no more than the frame has room for; returns the
    /// number of the first that it left.
    size_t add(const std::shared_ptr<const Copies>& copies, size_t from) {
        size_t to = from;
        for (const size_t count = copyCount(*copies); to < count && (to == from || made_ < Outbox::copiesPerFrame);)
            made_ += copySize(*copies, to++) + 1;  // and its comma
        count_ += to - from;
        parts_.push_back({.copies = copies, .from = from, .to = to});
        return to;
    }

    void reserve(size_t parts) { parts_.reserve(parts); }
    bool empty() const { return count_ == 0; }
    /// The memory that it holds while it is written.
    size_t bytes() const { return bytes_ + made_; }

    /// A large message is written from where it is, shared with the other sockets that get it; small ones are
    /// gathered into one text, since each piece costs a write about as much as copying a small one.
    http::Outgoing text() const {
        constexpr size_t sharedFrom = 4 * KiB;
        const auto isLarge = [](const Message& message) { return message->size() >= sharedFrom; };
        const Part& first = parts_.front();
        if (count_ == 1 && first.message) {
            if (isLarge(first.message)) return http::Pieces{{first.message}};
            return *first.message;
        }

        size_t gatheredSize = count_ + 1 + made_;
        for (const Part& part : parts_)
            gatheredSize += part.message && !isLarge(part.message) ? part.message->size() : 0;
        std::string gathered;
        gathered.reserve(gatheredSize);
        http::Pieces frame;
        // One message stands alone, several in an array.
        const bool isArray = count_ > 1;
        bool isFirst = true;
        const auto separate = [&] {
            if (isArray) gathered += std::exchange(isFirst, false) ? '[' : ',';
        };
        for (const Part& part : parts_) {
            if (part.copies) {
                for (size_t n = part.from; n < part.to; ++n) {
                    separate();
                    const auto [message, clientId] = copyAt(*part.copies, n);
                    gathered.append(message.head).append(clientId).append(message.tail);
                }
                continue;
            }
            separate();
            if (!isLarge(part.message)) {
                gathered += *part.message;
                continue;
            }
            frame.texts.push_back(share(std::exchange(gathered, {})));
            frame.texts.push_back(part.message);
        }
        if (isArray) gathered += ']';
        if (frame.texts.empty()) return gathered;
        frame.texts.push_back(share(std::move(gathered)));
        return frame;
    }

private:
    struct Part {
        Message message;
        std::shared_ptr<const Copies> copies;
        size_t from = 0, to = 0;
    };

    std::vector<Part> parts_;
    size_t count_ = 0;  ///< Of messages.
    size_t bytes_ = 0;  ///< Of its messages.
    size_t made_ = 0;   ///< Of the copies that it makes.
};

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

bool Outbox::appendLocked(Waiting waiting) {
    const size_t size = footprint(waiting.message, waiting.copies);
    if (overflowsLocked(size)) return false;
    waitingBytes_ += size;
    reliable_.push_back(std::move(waiting));
    return true;
}

bool Outbox::replaceLocked(std::string_view topic, Message message) {
    const auto held = std::ranges::find(latest_, topic, &std::pair<std::string, size_t>::first);
    if (held == latest_.end()) {
        if (!appendLocked({.message = std::move(message)})) return false;
        latest_.emplace_back(topic, reliable_.size() - 1);
        return true;
    }
    Message& waiting = reliable_[held->second].message;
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

bool Outbox::enqueueCopies(Copies copies) {
    if (copyCount(copies) == 0) return true;
    auto shared = std::make_shared<const Copies>(std::move(copies));
    std::unique_lock lock(mutex_);
    const bool hadReliable = hasReliableLocked();
    const bool taken = appendLocked({.copies = std::move(shared)});
    wake(lock, hadReliable, lossy_.size());
    return taken;
}

Refusals Outbox::enqueueAll(std::span<const Posting* const> postings) {
    Refusals refusals;
    std::unique_lock lock(mutex_);
    const bool hadReliable = hasReliableLocked();
    const size_t lossyBefore = lossy_.size();
    for (const Posting* posting : postings) {
        bool taken = false;
        switch (posting->lane) {
            case Lane::reliable: taken = appendLocked({.message = posting->message}); break;
            case Lane::latest: taken = replaceLocked(posting->topic, posting->message); break;
            case Lane::lossy: taken = appendLossyLocked(posting->message); break;
        }
        if (taken || !posting->counted) continue;
        ++(posting->lane == Lane::lossy ? refusals.lossy : refusals.reliable);
    }
    wake(lock, hadReliable, lossyBefore);
    return refusals;
}

void Outbox::wake(std::unique_lock<std::mutex>& lock, bool hadReliable, size_t lossyBefore) {
    // Only what the socket had nothing of wakes it: until that is taken, a wake or a write is under way. A close
    // counts too, also when it has taken the place of all that waited.
    const bool first = !hadReliable && hasReliableLocked();
    const bool lossyFirst = lossyBefore == 0 && !lossy_.empty();
    const bool crowded = lossyBefore < maxLossy / 4 && lossy_.size() >= maxLossy / 4;
    lock.unlock();
    if (first || crowded) {
        wake_(http::Urgency::now);
    } else if (lossyFirst) {
        wake_(http::Urgency::soon);
    }
}

// The socket asks again only once it has written the frame that it was last given.
http::Outgoing Outbox::next() {
    std::unique_lock lock(mutex_);
    waitingBytes_ -= std::exchange(writingBytes_, 0);
    if (!std::exchange(greeted_, true)) return R"({"t":"hello"})";
    if (overflowed_) return tooFarBehind;
    Frame frame;
    frame.reserve(reliable_.size() + lossy_.size());
    size_t taken = 0;
    for (; taken < reliable_.size(); ++taken) {
        Waiting& waiting = reliable_[taken];
        const size_t size = footprint(waiting.message, waiting.copies);
        if (waiting.copies) {
            // Copies that the frame has no room for wait for the next, and so does what came after them.
            waiting.made = frame.add(waiting.copies, waiting.made);
            if (waiting.made < copyCount(*waiting.copies)) break;
        } else {
            frame.add(std::move(waiting.message));
        }
        waitingBytes_ -= size;
    }
    if (taken == reliable_.size()) {
        // Its room goes too: a queue that was once long does not keep it.
        reliable_ = {};
    } else {
        reliable_.erase(reliable_.begin(), reliable_.begin() + static_cast<ptrdiff_t>(taken));
    }
    std::erase_if(latest_, [taken](const auto& held) { return held.second < taken; });
    for (auto& held : latest_) held.second -= taken;
    for (Message& message : lossy_) frame.add(std::move(message));
    lossy_.clear();
    if (frame.empty()) return {};
    // What the frame holds counts until the socket is done with it.
    writingBytes_ = frame.bytes();
    waitingBytes_ += writingBytes_;
    lock.unlock();
    return frame.text();
}

}  // namespace orvane::realtime
