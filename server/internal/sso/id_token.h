#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "outbound/client.h"

namespace orvane::sso {

/// Checks the ID tokens that one provider issues to one client. Safe from any thread.
///
/// The provider's keys are fetched on first use, when none of them fits a token, and after an hour, so that
/// a withdrawn key stops working.
class IdTokenVerifier {
public:
    struct Settings {
        std::vector<std::string> issuers;  ///< Every way in which the provider writes its name.
        std::string audience;
        Url keysUrl;
    };

    IdTokenVerifier(Settings settings, outbound::Client http, const Clock& clock)
        : settings_(std::move(settings)), http_(std::move(http)), clock_(clock) {}

    /// The claims, as JSON, of a token that has the provider's RSA or ECDSA signature, is meant for us, is
    /// current, has a subject and carries `nonce`.
    Result<std::string> verify(const Context& ctx, std::string_view token, std::string_view nonce) const;

private:
    struct KeySet {
        json::Array keys;
        Instant fetched;
    };

    Result<std::string> signedPayload(const Context& ctx, std::string_view token) const;
    /// Null when there are none, or they are too old.
    std::shared_ptr<const KeySet> cachedKeys() const;
    Result<std::shared_ptr<const KeySet>> fetchKeys(const Context& ctx) const;
    Result<> checkClaims(const json::Value& claims) const;

    const Settings settings_;
    const outbound::Client http_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const KeySet> keySet_;
};

}  // namespace orvane::sso
