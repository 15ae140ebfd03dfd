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
};

/// To an address without an account, with the link that accepts the invitation.
void sendTeamInviteEmail(const Call& call, const std::string& address, const std::string& teamName,
                         std::string_view role, std::string_view token);
void sendTeamAddedEmail(const Call& call, const Recipient& to, const std::string& teamName, std::string_view role);

enum class Share { added, roleChanged };

void sendShareEmail(const Call& call, const Recipient& to, const DesignRow& design, Share share, Role role);

}  // namespace orvane::app
