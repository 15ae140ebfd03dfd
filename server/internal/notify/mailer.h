#pragma once

#include <memory>

#include "config/config.h"
#include "mail/sender.h"

namespace orvane::notify {

/// SMTP when it is configured. Otherwise mail is only logged, or in secure mode refused.
std::unique_ptr<mail::Sender> newMailer(const config::Config& cfg);

}  // namespace orvane::notify
