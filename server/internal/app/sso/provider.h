#pragma once

#include <string_view>

namespace orvane::app {

enum class Provider { google, oidc, saml };

/// As in routes, failure codes and the log.
constexpr std::string_view nameOf(Provider provider) {
    switch (provider) {
        case Provider::google: return "google";
        case Provider::oidc: return "oidc";
        case Provider::saml: return "saml";
    }
    return "";
}

}  // namespace orvane::app
