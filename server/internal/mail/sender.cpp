/*
 * Two senders that contact no mail server: one logs the recipient and subject and reports success,
 * the other fails each message with a hint at the setting to fill in.
 */
#include "mail/sender.h"

#include "base/log.h"

namespace orvane::mail {
namespace {

class LogSender final : public Sender {
    Result<> send(const Context& /*ctx*/, const Message& message) const override {
        log::warn("email not sent (SMTP not configured); dev mode logs it instead",
                  {{"to", message.to}, {"subject", message.subject}});
        // Success lets the caller carry on as after a real delivery.
        return {};
    }
};

class DisabledSender final : public Sender {
    Result<> send(const Context& /*ctx*/, const Message& /*message*/) const override {
        return Error("email is not configured (set SMTP_HOST)");
    }
};

}  // namespace

std::unique_ptr<Sender> logSender() { return std::make_unique<LogSender>(); }
std::unique_ptr<Sender> disabledSender() { return std::make_unique<DisabledSender>(); }

}  // namespace orvane::mail
