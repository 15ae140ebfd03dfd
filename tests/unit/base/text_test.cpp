/*
 * Checks the small parsers and text helpers that other code builds on: UTF-8 text, names, Base64,
 * UUIDs, times, URLs and mail addresses. Most tests pair a few accepted spellings with a list of
 * near misses that must be refused.
 */
#include "base/text.h"

#include "base/clock.h"
#include "base/encoding.h"
#include "base/mail_address.h"
#include "base/url.h"
#include "base/uuid.h"
#include "support/results.h"

namespace orvane {
namespace {

using namespace std::string_literals;
using Cases = std::vector<std::pair<std::string, std::string>>;

TEST(Text, WorksInCharactersNotBytes) {
    EXPECT_EQ(trim("\u00a0\u2003 a b\u3000\n"), "a b");
    // A lone 0xa0 byte is not the no-break space U+00A0, which takes two bytes in UTF-8, so it is
    // not trimmed.
    EXPECT_EQ(trim(" \xa0 "), "\xa0");
    EXPECT_EQ(toLower("ÀÉΣ"), "àéσ");
    // U+212A is the Kelvin sign, which Unicode folds to k; folding ASCII alone leaves it
    // different.
    EXPECT_TRUE(equalFold("\u212a", "k"));
    EXPECT_FALSE(equalAsciiFold("\u212a", "k"));
    // An invalid byte counts as one character.
    EXPECT_EQ(countCharacters("é😀\xff"), 3);
    EXPECT_EQ(cutCharacters("é😀x", 2), "é😀");
    // The é takes two bytes and the emoji four, so five bytes have room for the first only.
    EXPECT_EQ(cutBytes("é😀x", 5), "é");
    EXPECT_THAT(splitWords(" a\u2003b  c"), testing::ElementsAre("a", "b", "c"));
}

TEST(Text, RepairsEachInvalidByte) {
    // One replacement for each byte: two for a sequence cut short, then three for an encoded
    // surrogate and two for an overlong form.
    EXPECT_EQ(repairUtf8("a\xe2\x82 \xed\xa0\x80\xc0\xaf"), "a�� �����");
    // The s suffix is needed: without it the text would end at the zero byte.
    EXPECT_EQ(storableText("a\0b"s), "a�b");
    EXPECT_EQ(storableName("a\0b\r\nc\u0007d\u009fe\u00a0f"s), "a�b  c d e\u00a0f");
    EXPECT_TRUE(isValidUtf8("�"));
    EXPECT_EQ(quote("é\"\n\x01\xff\u2028"), R"("é\"\n\x01\xff\u2028")");
}

TEST(Text, GivenNamesHoldNoControlCharacterInside) {
    // Control characters at the ends are trimmed away with the white space; the loop below shows
    // that one inside refuses the name.
    EXPECT_EQ(givenName({"\tAda\u0085\r\n"}, 80), "Ada");
    EXPECT_EQ(givenName({" My \u00a0 kit "}, 80, Spacing::collapsed), "My kit");
    for (const auto spacing : {Spacing::trimmed, Spacing::collapsed}) {
        for (const auto* text : {"a\r\nb", "a\tb", "a\u0007b", "a\u007fb", "a\u009fb"}) {
            EXPECT_FALSE(givenName({text}, 80, spacing)) << quote(text);
        }
    }
}

TEST(Encoding, Base64IsStrict) {
    // The 16 bits split into 62, 63 and a last group padded to 60, which the URL alphabet writes
    // as "-", "_" and "8", without padding.
    EXPECT_EQ(encodeBase64("\xfb\xff", Base64::url), "-_8");
    EXPECT_EQ(must(decodeBase64("+/8=")), "\xfb\xff");
    EXPECT_EQ(must(decodeBase64("")), "");
    for (const auto* text : {"+/8", "+/8==", "-_8=", "+/ 8", "A===", "=AAA", "AA==AA=="}) {
        EXPECT_FALSE(decodeBase64(text)) << text;
    }
    // A single character carries six bits, too few for a byte.
    for (const auto* text : {"-_8=", "+/8", "A"}) EXPECT_FALSE(decodeBase64(text, Base64::url)) << text;
}

TEST(Uuid, EverySpellingHasOneCanonicalForm) {
    const std::string id = "0a1b2c3d-0000-4000-8000-00000000abcd";
    for (const auto& text : {toUpper(id), '{' + id + '}', "urn:uuid:" + id, replaceAll(id, "-", "")}) {
        EXPECT_EQ(canonicalUuid(text), id);
    }
    // The last text has the right length but hyphens where digits belong.
    for (const auto& text : {""s, id + "0", replaceAll(id, "a", "g"), replaceAll(id, "ab", "--")}) {
        EXPECT_FALSE(canonicalUuid(text)) << text;
    }
}

TEST(Time, Rfc3339) {
    // 01:00 less 2:30 is 22:30 the day before, which in a leap year is 29 February. The trailing
    // 999 nanoseconds are dropped, not rounded up.
    EXPECT_EQ(formatRfc3339(*parseRfc3339("2024-03-01T01:00:00.120000999+02:30")), "2024-02-29T22:30:00.12Z");
    EXPECT_EQ(formatRfc3339(*parseRfc3339("0001-01-01T00:00:00Z")), "0001-01-01T00:00:00Z");
    for (const auto* text : {"2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:00:00"}) {
        EXPECT_FALSE(parseRfc3339(text)) << text;
    }
}

TEST(Url, IsDialledAsItWasChecked) {
    // Only the scheme is put in lower case. Characters that may not stand in a URL are escaped,
    // and a stray "%" becomes "%25", but the existing "%41" is not escaped twice.
    for (const auto& [text, expected] :
         Cases{{"HTTP://Example.com:80/a b|c?q=é#x", "http://Example.com:80/a%20b%7Cc?q=%C3%A9#x"},
               {"https://bücher.example/100%", "https://xn--bcher-kva.example/100%25"},
               {"https://[::1]:8/%41", "https://[::1]:8/%41"}}) {
        EXPECT_EQ(must(Url::parse(text)).text(), expected);
    }
    for (const auto* text : {"http://a\\@b/", "http://a b/", "http://%31.example/", "http://a:b/", "http://a/\r\n"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
    // What stands before the @ is user information, so the host to check is the one after it.
    EXPECT_EQ(must(Url::parse("https://good.example@evil.example/")).hostname, "evil.example");
    EXPECT_EQ(must(Url::parse("https://1.2.3.4.example/")).hostname, "1.2.3.4.example");
}

TEST(Url, ResolvesReferences) {
    const Url base = must(Url::parse("https://a.example/b/c?q"));
    // The second reference climbs once more than the path allows; the extra step stays at the
    // root, which gives "/d/".
    for (const auto& [reference, expected] : Cases{{"d", "https://a.example/b/d"},
                                                   {"../../d/.", "https://a.example/d/"},
                                                   {"?r", "https://a.example/b/c?r"},
                                                   {"#f", "https://a.example/b/c?q#f"},
                                                   {"//z.example", "https://z.example"},
                                                   {"/x?u=http://y/", "https://a.example/x?u=http://y/"}}) {
        EXPECT_EQ(must(base.resolve(reference)).text(), expected);
    }
}

TEST(MailAddress, ReadsOneAddress) {
    const MailAddress parsed = must(parseMailAddress(R"("Doe, \"J\"" <j.doe+x@example.com>)"));
    EXPECT_EQ(parsed.name, R"(Doe, "J")");
    EXPECT_EQ(parsed.address, "j.doe+x@example.com");
    // A line break is refused, so an address can't bring a further header into a mail. A comma in
    // a name needs quotes, as in the accepted address above.
    for (const auto* text : {"", "a", "a@", "a..b@c", "a@b, c@d", "a b@c", "a@b\r\nBcc: c@d", "x, y <a@b>"}) {
        EXPECT_FALSE(parseMailAddress(text)) << text;
    }
}

}  // namespace
}  // namespace orvane
