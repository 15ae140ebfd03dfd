#include "realtime/outbox.h"

#include <algorithm>

namespace orvane::realtime {
namespace {

constexpr http::CloseFrame tooFarBehind{1013, "too far behind"};

size_t frameSize(const std::vector<Message>& messages) {
    size_t size = messages.size() == 1 ? 0 : messages.size() + 1;
    for (const Message& message : messages) size += message->size();
    return size;
}

std::string batch(const std::vector<Message>& messages) {
    if (messages.size() == 1) return *messages.front();
    std::string frame;
    frame.reserve(frameSize(messages));
    for (const Message& message : messages) frame.append(1, frame.empty() ? '[' : ',').append(*message);
    frame += ']';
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
    if (overflowsLocked(message->size())) return false;
    waitingBytes_ += message->size();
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
    if (overflowsLocked(message->size(), waiting->size())) return false;
    waitingBytes_ += message->size() - waiting->size();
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
    // The frame is written from a copy of its own, which counts until the socket is done with it.
    writingBytes_ = frameSize(messages);
    waitingBytes_ = writingBytes_;
    lock.unlock();
    return batch(messages);
}

}  // namespace orvane::realtime
