/*
 * Turns a message into the text that goes over the wire. `render` writes the headers, passing
 * sender and subject through encoders that turn other than printable ASCII into encoded words, and
 * then the body as quoted-printable. A message with HTML becomes two alternative parts, and one
 * without it a single plain part.
 */
#include "mail/mime.h"

#include <fmt/chrono.h>

#include <algorithm>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"

namespace orvane::mail {
namespace {

constexpr size_t maxBodyLineSize = 76;
/// Servers refuse lines of 1000 bytes.
constexpr size_t maxPlainSubjectSize = 900;
/// Keeps "Subject: " and one encoded word within a line of 76 characters.
constexpr size_t maxWordContentSize = 55;

// Bytes of non-ASCII characters fail here whether `char` is signed or not.
bool isPrintable(char c) { return (c >= ' ' && c <= '~') || c == '\t'; }

// Without the cast, a byte above 127 could be formatted as a negative number. "é" gives =C3=A9.
std::string escapeByte(char c) { return fmt::format("={:02X}", static_cast<unsigned char>(c)); }

// A space becomes an underscore, so a real underscore has to be escaped: "a b_c" gives a_b=5Fc.
std::string encodeQ(std::string_view text) {
    std::string encoded;
    for (const char c : text) {
        if (c == ' ') {
            encoded += '_';
        } else if (c > ' ' && c <= '~' && c != '=' && c != '?' && c != '_') {
            encoded += c;
        } else {
            encoded += escapeByte(c);
        }
    }
    return encoded;
}

enum class WordEncoding : char { q = 'q', base64 = 'b' };

/// The encoded words of RFC 2047, one to a line, none of which splits a character.
std::string encodeWords(std::string_view text, WordEncoding encoding) {
    const auto encode = [encoding](std::string_view piece) {
        return encoding == WordEncoding::q ? encodeQ(piece) : encodeBase64(piece);
    };
    std::vector<std::string> words;
    while (!text.empty()) {
        // Starts from 55 characters and shrinks until the encoded form fits in 55 bytes. "é" takes
        // six bytes in Q, so a run of them goes nine to a word. A character of valid UTF-8 needs
        // at most 12, so at least one always fits and the loop moves on.
        size_t count = maxWordContentSize;
        while (encode(cutCharacters(text, count)).size() > maxWordContentSize) --count;
        const std::string_view piece = cutCharacters(text, count);
        words.push_back(fmt::format("=?utf-8?{}?{}?=", static_cast<char>(encoding), encode(piece)));
        text.remove_prefix(piece.size());
    }
    // The leading space marks a continued header line. Readers drop the white space between
    // neighbouring encoded words, so the text joins up without a gap.
    return join(words, "\r\n ");
}

std::string formatSubject(std::string_view subject) {
    // A reader would decode a title that merely looks like an encoded word.
    const bool plain =
        std::ranges::all_of(subject, isPrintable) && !subject.contains("=?") && subject.size() <= maxPlainSubjectSize;
    return plain ? std::string(subject) : encodeWords(subject, WordEncoding::q);
}

std::string formatSender(const MailAddress& from) {
    if (from.name.empty()) return fmt::format("<{}>", from.address);
    if (std::ranges::all_of(from.name, isPrintable)) {
        // Backslashes go first; otherwise those added before the quotes would be doubled too.
        const std::string escaped = replaceAll(replaceAll(from.name, "\\", "\\\\"), "\"", "\\\"");
        return fmt::format("\"{}\" <{}>", escaped, from.address);
    }
    // Within a sender's name, Q encoding may not show these characters bare, and `encodeQ` leaves
    // most of them as they are. Base64 avoids them all.
    const bool hasSpecials = containsAny(from.name, R"("#$%&'(),.:;<>@[\]^`{|}~)");
    return fmt::format("{} <{}>", encodeWords(from.name, hasSpecials ? WordEncoding::base64 : WordEncoding::q),
                       from.address);
}

std::string quotedPrintableLine(std::string_view line) {
    std::string encoded;
    size_t column = 0;
    for (size_t index = 0; index < line.size(); ++index) {
        const char c = line[index];
        // A blank at the end of a line may be stripped on the way, so it is escaped.
        const bool trailingBlank = index + 1 == line.size() && (c == ' ' || c == '\t');
        const std::string piece = isPrintable(c) && c != '=' && !trailingBlank ? std::string(1, c) : escapeByte(c);
        // Breaks early enough to leave room for the "=" of the soft break: 75 characters and the
        // sign make 76. Pieces are added whole, so no escape is split.
        if (column + piece.size() >= maxBodyLineSize) {
            encoded += "=\r\n";
            column = 0;
        }
        encoded += piece;
        column += piece.size();
    }
    return encoded;
}

/// A body with the headers that describe it.
std::string textPart(std::string_view subtype, std::string_view body) {
    std::vector<std::string> lines;
    // Real line breaks stay outside the encoding, since an escaped one would no longer count as a
    // line break in text.
    for (const std::string_view line : split(body, "\n")) lines.push_back(quotedPrintableLine(line));
    return fmt::format("Content-Type: text/{}; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n{}",
                       subtype, join(lines, "\r\n"));
}

}  // namespace

std::string render(const MailAddress& from, const Message& message, Time now) {
    const std::string id = encodeHex(randomBytes(16));
    std::string wire;
    const auto header = [&wire](std::string_view name, std::string_view value) {
        wire += fmt::format("{}: {}\r\n", name, value);
    };
    header("From", formatSender(from));
    header("To", fmt::format("<{}>", message.to));
    header("Subject", formatSubject(message.subject));
    header("Date", fmt::format("{:%a, %d %b %Y %H:%M:%S %z}", fmt::localtime(unixSeconds(now))));
    header("Message-ID", fmt::format("<{}@{}>", id, split(from.address, "@").back()));
    // A line break or angle bracket would end the value early, so such an address is left out and
    // the message goes without it.
    if (!message.unsubscribe.empty() && !containsAny(message.unsubscribe, "\r\n<>")) {
        header("List-Unsubscribe", fmt::format("<{}>", message.unsubscribe));
        header("List-Unsubscribe-Post", "List-Unsubscribe=One-Click");
    }
    header("MIME-Version", "1.0");
    // The part begins with its own headers, which here simply continue those of the message.
    if (message.html.empty()) return wire + textPart("plain", message.text);

    // The boundary must not occur within the parts, which 16 random bytes make practically
    // certain.
    const std::string boundary = "vk-" + id;
    header("Content-Type", fmt::format("multipart/alternative; boundary=\"{}\"", boundary));
    // Readers show the last alternative that they can handle, so the HTML follows the plain text.
    return wire + fmt::format("\r\n--{0}\r\n{1}\r\n--{0}\r\n{2}\r\n--{0}--\r\n", boundary,
                              textPart("plain", message.text), textPart("html", message.html));
}

}  // namespace orvane::mail
