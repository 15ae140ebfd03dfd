#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/sender.h"

namespace orvane::mail {

/// A highlighted box, such as the design that the e-mail is about.
struct Card {
    std::string eyebrow;  ///< A short label above the title; HTML only.
    std::string title;
    std::string detail;
};

struct Link {
    std::string label;
    std::string url;
};

/// What a branded e-mail says. Every field is plain text, and is escaped where it is shown.
struct Email {
    std::string to;
    std::string subject;
    std::string preheader;  ///< The preview beside the subject; HTML only.
    std::string heading;    ///< HTML only.
    std::string greeting;
    std::vector<std::string> lines;
    std::optional<Card> card;
    Link button;
    std::vector<std::string> notes;  ///< Small print.
    std::string unsubscribe;

    /// The HTML layout and its plain-text twin, for the server at `baseUrl`. Line breaks in the subject
    /// become spaces. Safe from any thread.
    Message message(std::string_view baseUrl) const;
};

/// The first word of a name, or "there": what follows "Hi " in a greeting.
std::string firstName(std::string_view name);

}  // namespace orvane::mail
