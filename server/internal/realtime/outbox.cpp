#include "realtime/outbox.h"

namespace orvane::realtime {
namespace {

constexpr http::CloseFrame tooFarBehind{1013, "too far behind"};

std::string batch(const std::vector<Message>& messages) {
    if (messages.size() == 1) return *messages.front();
    size_t size = messages.size() + 1;
    for (const Message& message : messages) size += message->size();
    std::string frame;
    frame.reserve(size);
    for (const Message& message : messages) frame.append(1, frame.empty() ? '[' : ',').append(*message);
    frame += ']';
    return frame;
}

}  // namespace

// Only the first message of a queue wakes the socket: until that is taken, a wake or a write is under way.

bool Outbox::enqueue(Message message) {
    std::unique_lock lock(mutex_);
    overflowed_ = overflowed_ || reliable_.size() >= maxReliable;
    if (overflowed_) {
        reliable_.clear();
        return false;
    }
    reliable_.push_back(std::move(message));
    const bool first = reliable_.size() == 1;
    lock.unlock();
    if (first) wake_(http::Urgency::now);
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

http::Outgoing Outbox::next() {
    std::unique_lock lock(mutex_);
    if (!std::exchange(greeted_, true)) return R"({"t":"hello"})";
    if (overflowed_) return tooFarBehind;
    std::vector<Message> messages = std::exchange(reliable_, {});
    messages.insert(messages.end(), std::make_move_iterator(lossy_.begin()), std::make_move_iterator(lossy_.end()));
    lossy_.clear();
    lock.unlock();
    if (messages.empty()) return {};
    return batch(messages);
}

}  // namespace orvane::realtime
