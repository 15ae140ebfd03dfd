#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/designs/access.h"

namespace orvane::app {

/// Spares a stream of edits its access queries by trusting each answer, a refusal too, for two seconds.
/// Safe from any thread.
class AccessCache {
public:
    /// Never null; `errNotFound` as for `accessFor`.
    Result<std::shared_ptr<const AccessAndAudience>> accessForOps(const Call& call, std::string_view designId);

private:
    struct Entry {
        std::shared_ptr<const AccessAndAudience> access;  ///< Null for no access.
        Instant at;
    };

    std::optional<Entry> findFresh(const std::string& key, Instant now);
    void remember(std::string key, Entry entry);

    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace orvane::app
