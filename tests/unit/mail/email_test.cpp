/*
 * Checks how an Email becomes a subject, a plain text and an HTML page, and how a name is
 * shortened for a greeting. The marker `<x>` goes in front of the pieces, so one search of the
 * HTML shows whether any of them went in unescaped. The text part must carry its pieces unchanged,
 * since it has no markup.
 */
#include "mail/email.h"

#include "support/results.h"

namespace orvane::mail {
namespace {

using testing::HasSubstr;
using testing::Not;

// Has no slash at its end, because paths such as `/email/logo.png` are put straight behind it.
constexpr std::string_view base = "https://orvane.example";

TEST(Email, ShowsEveryPieceEscapedInHtmlAndUnchangedInText) {
    // The subject holds CRLF, a lone CR and a lone LF; each becomes one space, so the subject
    // stays a single line.
    const Email email{.subject = "<x>subject\r\non\rfour\nlines",
                      .preheader = "<x>preheader",
                      .heading = "<x>heading",
                      .greeting = "<x>greeting",
                      .lines = {"<x>one", "<x>two"},
                      .card = Card{"<x>eyebrow", "<x>title", "<x>detail"},
                      .button = {"<x>label", "https://a.example/?a=1&b=\"<x>"},
                      .notes = {"<x>note"},
                      .unsubscribe = "https://a.example/stop"};
    const Message message = email.message(base);

    EXPECT_EQ(message.subject, "<x>subject on four lines");
    // Preheader, heading and eyebrow appear only in the HTML; the text opens with the greeting.
    EXPECT_EQ(message.text,
              "<x>greeting\n\n<x>one\n\n<x>two\n\n<x>title\n<x>detail\n\n<x>label:\nhttps://a.example/?a=1&b=\"<x>\n\n"
              "<x>note\n\n— Orvane · https://orvane.example\n\nUnsubscribe: https://a.example/stop");
    EXPECT_THAT(message.html, Not(HasSubstr("<x>")));
    // Missing raw markers would also be true of an empty page, so each piece is looked for in its
    // escaped form too.
    for (const std::string piece :
         {"subject", "preheader", "heading", "greeting", "one", "two", "eyebrow", "title", "detail", "label", "note"}) {
        EXPECT_THAT(message.html, HasSubstr("&lt;x&gt;" + piece));
    }
    // A link is escaped twice over: quotes and angle brackets are percent-encoded for the address,
    // and `&` becomes `&amp;` for the attribute.
    EXPECT_THAT(message.html, HasSubstr(R"(href="https://a.example/?a=1&amp;b=%22%3Cx%3E")"));
    EXPECT_THAT(message.html, HasSubstr(R"(href="https://a.example/stop")"));
    EXPECT_THAT(message.html, HasSubstr(R"(src="https://orvane.example/email/logo.png")"));
}

TEST(Email, LeavesOutWhatIsAbsentAndDisarmsAnUnsafeLink) {
    const Message message = Email{.heading = "Hello", .button = {"Open", "JavaScript:alert(1)"}}.message(base);
    EXPECT_EQ(message.text, "Open:\nJavaScript:alert(1)\n\n— Orvane · https://orvane.example");
    // The mixed case shows that the scheme is recognised however it is written. The last two
    // fragments would betray an empty paragraph or block left where a piece is absent.
    for (const char* absent : {"href=\"JavaScript", "Unsubscribe", "></p>\n      <", "></div>"}) {
        EXPECT_THAT(message.html, Not(HasSubstr(absent)));
    }
}

TEST(Email, WritesAnApostropheThatEveryMailProgramReads) {
    const Message message = Email{.heading = "Ada's", .button = {"Open", "https://a.example/"}}.message(base);
    // HTML 4 does not define `&apos;`, so the number is used.
    EXPECT_THAT(message.html, HasSubstr("Ada&#39;s"));
    EXPECT_THAT(message.html, Not(HasSubstr("&apos;")));
}

TEST(Email, GreetsByTheFirstWord) {
    // The no-break space ends a word just as a plain one does. A name made only of blanks falls
    // back to "there".
    EXPECT_EQ(firstName(" Zoë\u00a0van Dijk"), "Zoë");
    EXPECT_EQ(firstName(" \t"), "there");
}

}  // namespace
}  // namespace orvane::mail
