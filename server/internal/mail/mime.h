#pragma once

#include <string>

#include "mail/sender.h"

namespace orvane::mail {

/// The wire form of `message`, under a fresh Message-ID. Its recipient must hold no line break.
std::string render(const MailAddress& from, const Message& message, Time now);

}  // namespace orvane::mail
