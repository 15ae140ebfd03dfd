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

// Only the first message of a queue wakes the socket: until that is taken, a wake or a write is under way.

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

bool Outbox::appendLocked(std::unique_lock<std::mutex>& lock, Message message) {
    if (overflowsLocked(footprint(message))) return false;
    waitingBytes_ += footprint(message);
    reliable_.push_back(std::move(message));
    const bool first = reliable_.size() == 1;
    lock.unlock();
    if (first) wake_(http::Urgency::now);
    return true;
}

bool Outbox::enqueue(Message message) {
    std::unique_lock lock(mutex_);
    return appendLocked(lock, std::move(message));
}

bool Outbox::enqueueLatest(std::string_view topic, Message message) {
    std::unique_lock lock(mutex_);
    const auto held = std::ranges::find(latest_, topic, &std::pair<std::string, size_t>::first);
    if (held == latest_.end()) {
        latest_.emplace_back(topic, reliable_.size());
        return appendLocked(lock, std::move(message));
    }
    Message& waiting = reliable_[held->second];
    if (overflowsLocked(footprint(message), footprint(waiting))) return false;
    waitingBytes_ += footprint(message) - footprint(waiting);
    waiting = std::move(message);
    return true;
}

bool Outbox::enqueueCursor(Message message) {
    std::unique_lock lock(mutex_);
    if (lossy_.size() >= maxLossy) return false;
    lossy_.push_back(std::move(message));
    const size_t waiting = lossy_.size();
    lock.unlock();
    if (waiting == 1) wake_(http::Urgency::soon);
    // A crowd's moves must not fill the queue while the first of them waits for company.
    if (waiting == maxLossy / 4) wake_(http::Urgency::now);
    return true;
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
