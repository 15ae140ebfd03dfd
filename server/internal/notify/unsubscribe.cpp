/*
 * Makes and checks unsubscribe links whose token is a user id, a dot and an HMAC of that id.
 * Checking computes the signature again, so no lookup is needed.
 */
#include "notify/unsubscribe.h"

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"

namespace orvane::notify {
namespace {

/// The prefix keeps these signatures apart from every other use of the session secret.
std::string signatureOf(const config::Config& cfg, std::string_view userId) {
    // The URL alphabet has no "+" or "/", which could be misread in a query.
    return encodeBase64(hmacSha256(cfg.sessionSecret, fmt::format("unsubscribe:{}", userId)), Base64::url);
}

}  // namespace

std::string unsubscribeUrl(const config::Config& cfg, std::string_view userId) {
    return fmt::format("{}/api/notifications/unsubscribe?t={}.{}", cfg.publicUrl, userId, signatureOf(cfg, userId));
}

std::optional<std::string> unsubscribeUser(const config::Config& cfg, std::string_view token) {
    // The dot separates the two parts, so a user id must not contain one.
    const auto [userId, signature, found] = splitOnce(token, ".");
    if (!found || !constantTimeEqual(signature, signatureOf(cfg, userId))) return std::nullopt;
    return std::string(userId);
}

}  // namespace orvane::notify
