/*
 * Picks the mail sender from the configuration: SMTP settings win, and without them the
 * secure-cookie setting decides between logging and a disabled sender.
 */
#include "notify/mailer.h"

#include "base/log.h"

namespace orvane::notify {

std::unique_ptr<mail::Sender> newMailer(const config::Config& cfg) {
    if (cfg.smtpEnabled()) {
        return mail::smtpSender({cfg.smtpHost, cfg.smtpPort, cfg.smtpUser, cfg.smtpPass, cfg.smtpFrom});
    }
    if (!cfg.cookieSecure) return mail::logSender();
    log::warn("SMTP not configured: verification and password-reset emails are disabled");
    return mail::disabledSender();
}

}  // namespace orvane::notify
