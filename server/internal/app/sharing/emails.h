#pragma once

#include <string>
#include <string_view>

#include "app/designs/access.h"

/// The e-mails that the caller's invitations cause. Each is queued by a background task that only logs its
/// failure, and is silently left out when the address has had its share of mail.
namespace orvane::app {

struct Recipient {
    std::string email;  ///< Normalized.
    std::string name;
    bool emailVerified = true;  ///< False: what is shared with the address reaches the account once it proves it.
};

/// Who reads an invitation: nobody with an account yet, or an account that has not proven the address.
enum class Holder { nobody, unverifiedAccount };

/// To an address that no account has proven, with the link that accepts the invitation (and so proves it).
void sendTeamInviteEmail(const Call& call, const std::string& address, const std::string& teamName,
                         std::string_view role, std::string_view token, Holder holder);
void sendTeamAddedEmail(const Call& call, const Recipient& to, const std::string& teamName, std::string_view role);

enum class Share { added, roleChanged };

void sendShareEmail(const Call& call, const Recipient& to, const DesignRow& design, Share share, Role role);

}  // namespace orvane::app
