#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/crypto.h"
#include "base/text.h"

namespace orvane::live {

/// What a presenter is given to reach a session by, and what they pass on to other people.
struct SessionKeys {
    std::string id;
    std::string secret;
};

/// Presenters' sessions, found by their owner through an id and by anybody through a secret. Not
/// synchronised. Pointers are null for a miss, and last until their session is removed.
template <class Session>
class Sessions {
public:
    Sessions(std::string_view secretAlphabet, size_t secretSize)
        : secretAlphabet_(secretAlphabet), secretSize_(secretSize) {}

    SessionKeys add(const std::string& ownerId, Session session) {
        SessionKeys keys{.id = randomString(idAlphabet, idSize)};
        while (keys.secret.empty() || bySecret_.contains(keys.secret)) {
            keys.secret = randomString(secretAlphabet_, secretSize_);
        }
        Entry& entry = byId_[keys.id] = {ownerId, keys.secret, std::move(session)};
        bySecret_[keys.secret] = &entry.session;
        return keys;
    }

    Session* owned(const std::string& ownerId, const std::string& id) {
        const auto found = byId_.find(id);
        return found != byId_.end() && found->second.ownerId == ownerId ? &found->second.session : nullptr;
    }

    Session* bySecret(const std::string& secret) {
        const auto found = bySecret_.find(secret);
        return found != bySecret_.end() ? found->second : nullptr;
    }

    size_t countOf(const std::string& ownerId) const {
        return static_cast<size_t>(
            std::ranges::count_if(byId_, [&](const auto& item) { return item.second.ownerId == ownerId; }));
    }

    void remove(const std::string& ownerId, const std::string& id) {
        if (owned(ownerId, id) != nullptr) erase(byId_.find(id));
    }

    template <class Predicate>
    void sweep(Predicate isOver) {
        for (auto item = byId_.begin(); item != byId_.end();) {
            item = isOver(item->second.session) ? erase(item) : std::next(item);
        }
    }

private:
    static constexpr size_t idSize = 24;

    struct Entry {
        std::string ownerId;
        std::string secret;
        Session session;
    };
    using Entries = std::unordered_map<std::string, Entry>;

    typename Entries::iterator erase(typename Entries::iterator item) {
        bySecret_.erase(item->second.secret);
        return byId_.erase(item);
    }

    const std::string_view secretAlphabet_;
    const size_t secretSize_;
    Entries byId_;
    std::unordered_map<std::string, Session*> bySecret_;
};

/// A title as sessions keep it.
inline std::string sessionTitle(std::string_view typed) {
    constexpr size_t maxCharacters = 200;
    return std::string(cutCharacters(trim(typed), maxCharacters));
}

}  // namespace orvane::live
