#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

/// Links that turn a person's comment e-mails off without signing in. They are stored nowhere and never
/// expire: each works for as long as the session secret stays the same.
namespace orvane::notify {

std::string unsubscribeUrl(const config::Config& cfg, std::string_view userId);

/// The person whose link holds `token` as its "t"; none for a token that we did not sign.
std::optional<std::string> unsubscribeUser(const config::Config& cfg, std::string_view token);

}  // namespace orvane::notify
