#include "mail/email.h"

#include <fmt/core.h>

#include <kainjow/mustache.hpp>

#include "base/text.h"
#include "base/url.h"
#include "mail/embedded.h"

namespace orvane::mail {
namespace {

namespace mustache = kainjow::mustache;

/// Parsed once, on first use: the library's own constants are not ready before `main`. Each caller gets a
/// copy, since rendering records its failure in the template.
mustache::mustache layout() {
    static const mustache::mustache parsed{std::string(embedded::email_html)};
    INVARIANT(parsed.is_valid());
    return parsed;
}

std::string oneLine(std::string_view text) {
    return replaceAll(replaceAll(replaceAll(text, "\r\n", " "), "\r", " "), "\n", " ");
}

std::string plainText(const Email& email, std::string_view baseUrl) {
    std::vector<std::string> paragraphs;
    if (!email.greeting.empty()) paragraphs.push_back(email.greeting);
    paragraphs.insert(paragraphs.end(), email.lines.begin(), email.lines.end());
    if (const auto& card = email.card) {
        paragraphs.push_back(card->detail.empty() ? card->title : card->title + "\n" + card->detail);
    }
    paragraphs.push_back(email.button.label + ":\n" + email.button.url);
    paragraphs.insert(paragraphs.end(), email.notes.begin(), email.notes.end());
    paragraphs.push_back(fmt::format("— Orvane · {}", baseUrl));
    if (!email.unsubscribe.empty()) paragraphs.push_back("Unsubscribe: " + email.unsubscribe);
    return join(paragraphs, "\n\n");
}

/// An address fit for an attribute. One that could run a script leads nowhere instead.
std::string safeUrl(std::string_view url) {
    const std::string scheme = toLower(splitOnce(url, ":").before);
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return "#";
    return percentEncode(url, "!#$%&*+,/:;=?@[]");
}

/// The layout's sections take even an empty text for true.
mustache::data unlessEmpty(const std::string& text) { return text.empty() ? mustache::data(false) : text; }

mustache::data listOf(const std::vector<std::string>& texts) { return mustache::list(texts.begin(), texts.end()); }

std::string html(const Email& email, const std::string& subject, const std::string& baseUrl) {
    const Card card = email.card.value_or(Card());
    const mustache::data values = mustache::object{
        {"subject", subject},
        {"preheader", email.preheader},
        {"heading", email.heading},
        {"greeting", unlessEmpty(email.greeting)},
        {"lines", listOf(email.lines)},
        {"card", email.card.has_value()},
        {"eyebrow", unlessEmpty(card.eyebrow)},
        {"title", card.title},
        {"detail", unlessEmpty(card.detail)},
        {"label", email.button.label},
        {"link", email.button.url},
        {"linkUrl", safeUrl(email.button.url)},
        {"notes", listOf(email.notes)},
        {"base", baseUrl},
        {"baseUrl", safeUrl(baseUrl)},
        {"logoUrl", safeUrl(baseUrl + "/email/logo.png")},
        {"unsubscribeUrl", unlessEmpty(email.unsubscribe.empty() ? "" : safeUrl(email.unsubscribe))},
    };
    mustache::mustache own = layout();
    // The library writes an apostrophe as "&apos;", which some mail programs show as it stands.
    own.set_custom_escape([](const std::string& text) { return escapeHtml(text); });
    std::string rendered = own.render(values);
    return own.is_valid() ? rendered : "";
}

}  // namespace

Message Email::message(std::string_view baseUrl) const {
    const std::string title = oneLine(subject);
    return {.to = to,
            .subject = title,
            .text = plainText(*this, baseUrl),
            .html = html(*this, title, std::string(baseUrl)),
            .unsubscribe = unsubscribe};
}

std::string firstName(std::string_view name) {
    const auto words = splitWords(name);
    return std::string(words.empty() ? "there" : words.front());
}

}  // namespace orvane::mail
