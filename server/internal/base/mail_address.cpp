#include "base/mail_address.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/text.h"

namespace orvane {
namespace {

Result<std::string> displayName(std::string_view text) {
    static const RE2 quoted(R"re("((?:[^"\\]|\\.)*)")re");
    static const RE2 escape(R"(\\(.))");
    if (std::string name; RE2::FullMatch(text, quoted, &name)) {
        RE2::GlobalReplace(&name, escape, R"(\1)");
        return name;
    }
    if (containsAny(text, R"(()<>[]:;@\,")")) return Error("display name needs quotes");
    return join(splitWords(text), " ");
}

}  // namespace

Result<MailAddress> parseMailAddress(std::string_view text) {
    static const std::string atom = R"([A-Za-z0-9!#$%&'*+/=?^_`{|}~\x{A1}-\x{10FFFF}-]+)";
    static const std::string dotted = atom + R"((?:\.)" + atom + ")*";
    static const RE2 bareAddress(dotted + '@' + dotted);

    text = trim(text);
    if (!isValidUtf8(text) || std::ranges::any_of(text, isAsciiControl)) return Error("invalid character in address");
    MailAddress parsed;
    if (const size_t open = text.rfind('<'); open != std::string_view::npos && text.ends_with('>')) {
        parsed.name = TRY(displayName(trim(text.substr(0, open))));
        text = text.substr(open + 1, text.size() - open - 2);
    }
    if (!RE2::FullMatch(text, bareAddress)) return Error("expected an address of the form local@domain");
    parsed.address = text;
    return parsed;
}

}  // namespace orvane
