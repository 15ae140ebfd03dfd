#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::apps {

/// Seals people's tokens and developers' keys for the database with AES-256-GCM. A sealed value is bound to
/// its `place`, so it cannot be moved to another row. Safe from any thread.
class KeyCipher {
public:
    /// From `APP_KEYS_SECRET`. With fewer than 32 bytes the cipher is not available, and both operations fail.
    explicit KeyCipher(std::string_view secret);

    bool available() const { return !key_.empty(); }

    /// A fresh nonce, the ciphertext and the tag.
    Result<std::string> seal(std::string_view value, std::string_view place) const;
    /// Fails for another key, another place or an altered value.
    Result<std::string> open(std::string_view sealed, std::string_view place) const;

private:
    std::string key_;
};

}  // namespace orvane::apps
