/*
 * Renders messages to the form sent over the wire and checks headers, multipart framing,
 * quoted-printable text and the sender's name. A message with both text and HTML becomes two
 * parts, and one with text alone a single body. Headers are read back by name, so the tests do not
 * depend on their order.
 */
#include "mail/mime.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include "support/results.h"

namespace orvane::mail {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

// Gives an empty string when the header is missing, as a failed match leaves `value` alone. Lines
// end in CRLF, so the `\r` is matched outside the group. `name` goes into the pattern as it is and
// must hold no special characters.
std::string headerOf(std::string_view wire, std::string_view name) {
    std::string value;
    RE2::PartialMatch(wire, fmt::format(R"((?m)^{}: (.*)\r$)", name), &value);
    return value;
}

TEST(Mime, TwoPartsShareTheMessageIdsDigits) {
    const Message message{.to = "ada@example.com",
                          .subject = "Hello",
                          .text = "text",
                          .html = "<p>html</p>",
                          .unsubscribe = "https://a.example/stop?a<b"};
    // An address without an @ is used whole as the domain of the Message-ID.
    const std::string wire = render({.address = "no-domain"}, message, systemClock().now());

    std::string id;
    ASSERT_TRUE(RE2::FullMatch(headerOf(wire, "Message-ID"), "<([0-9a-f]{32})@no-domain>", &id));
    EXPECT_EQ(headerOf(wire, "Content-Type"), "multipart/alternative; boundary=\"vk-" + id + "\"");
    EXPECT_THAT(wire, HasSubstr(fmt::format("\r\n\r\n--vk-{0}\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                            "Content-Transfer-Encoding: quoted-printable\r\n\r\ntext\r\n"
                                            "--vk-{0}\r\nContent-Type: text/html; charset=utf-8\r\n",
                                            id)));
    // The closing delimiter differs from the others by its two final hyphens.
    EXPECT_THAT(wire, EndsWith("<p>html</p>\r\n--vk-" + id + "--\r\n"));
    // The address holds a `<`, which would upset a header that wraps it in angle brackets, so the
    // header is left out altogether.
    EXPECT_THAT(wire, Not(HasSubstr("Unsubscribe")));
    // Rendering the same message again must give new digits; `substr(1, 32)` steps over the
    // opening `<`.
    EXPECT_NE(id, headerOf(render({.address = "no-domain"}, message, systemClock().now()), "Message-ID").substr(1, 32));
}

TEST(Mime, PlainTextIsOneQuotedPrintableBody) {
    const std::string line = "Zoë " + std::string(100, 'x') + "= ";
    const std::string wire =
        render({.name = "Orvane", .address = "hi@orvane.example"},
               {.to = "ada@example.com", .subject = "Hi", .text = line + "\nend", .unsubscribe = "https://a.example/s"},
               systemClock().now());

    EXPECT_EQ(headerOf(wire, "From"), R"("Orvane" <hi@orvane.example>)");
    EXPECT_EQ(headerOf(wire, "List-Unsubscribe"), "<https://a.example/s>");
    EXPECT_EQ(headerOf(wire, "List-Unsubscribe-Post"), "List-Unsubscribe=One-Click");
    EXPECT_EQ(headerOf(wire, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_THAT(wire, Not(HasSubstr("boundary")));
    const std::string body = wire.substr(wire.find("\r\n\r\n") + 4);
    // A quoted-printable line holds at most 76 characters: "Zo=C3=AB " takes 9, 66 letters bring
    // it to 75, and the soft break `=` fills it. The other 34 letters follow. `=` must be written
    // as `=3D`, and the space before the line's end as `=20`, or it could be lost on the way.
    EXPECT_EQ(body, "Zo=C3=AB " + std::string(66, 'x') + "=\r\n" + std::string(34, 'x') + "=3D=20\r\nend");
}

TEST(Mime, ADisplayNameIsQuotedOrEncoded) {
    // An ASCII name is quoted, with its quotes and backslashes escaped. Other names become an
    // encoded word: the `q` form for letters and spaces, the `b` form for the one that also has a
    // comma and a full stop.
    for (const auto& [name, written] : std::vector<std::pair<std::string, std::string>>{
             {R"(Ada "the" \Countess)", R"("Ada \"the\" \\Countess")"},
             {"Zoë Team", "=?utf-8?q?Zo=C3=AB_Team?="},
             {"Zoë, Inc.", "=?utf-8?b?Wm/DqywgSW5jLg==?="},
         }) {
        const std::string wire = render({.name = name, .address = "hi@x.example"}, {.to = "a@b"}, systemClock().now());
        EXPECT_EQ(headerOf(wire, "From"), written + " <hi@x.example>") << name;
    }
}

}  // namespace
}  // namespace orvane::mail
