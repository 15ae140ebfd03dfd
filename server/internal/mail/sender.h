#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/mail_address.h"

namespace orvane::mail {

/// One finished e-mail.
struct Message {
    std::string to;  ///< A bare address.
    std::string subject;
    std::string text;
    std::string html;         ///< Empty for an e-mail in plain text only.
    std::string unsubscribe;  ///< The one-click address; empty for none.
};

/// Delivers one message and never retries. Safe from any thread.
class Sender {
public:
    virtual ~Sender() = default;

    /// Succeeds once the mail server has accepted the message. A rejection carries the server's three-digit
    /// reply code as `Error::peerCode`.
    virtual Result<> send(const Context& ctx, const Message& message) const = 0;
};

struct SmtpSettings {
    std::string host;
    std::string port;  ///< "465" is TLS from the first byte; any other uses STARTTLS when it is offered.
    std::string user;  ///< Empty for no authentication.
    std::string password;
    MailAddress from;
};

/// Opens a connection for each message, and gives up after 30 seconds. Credentials travel unencrypted only
/// to the local host.
std::unique_ptr<Sender> smtpSender(SmtpSettings settings);
/// For development: logs the recipient and the subject, never the body and its links.
std::unique_ptr<Sender> logSender();
/// Always fails.
std::unique_ptr<Sender> disabledSender();

}  // namespace orvane::mail
