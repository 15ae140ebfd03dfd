#pragma once

#include <string>

/// The clients of outside identity providers. They know nothing of accounts, cookies or routes.
namespace orvane::sso {

/// Whom a provider vouches for. The texts are the provider's own, neither cleaned nor limited.
struct Identity {
    std::string subject;  ///< The provider's lasting name for the person. Never empty.
    std::string email;
    bool emailVerified = false;
    std::string name;
    std::string picture;  ///< An address, or empty.
};

}  // namespace orvane::sso
