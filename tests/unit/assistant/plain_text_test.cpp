/*
 * Checks the reading of HTML as plain text: which elements break lines, which are left out with
 * their content, and which title is chosen. The last test checks that the time taken grows in step
 * with the input, even for markup made to be slow.
 */
#include "html/plain_text.h"

#include "support/hostile.h"

namespace orvane::html {
namespace {

TEST(PlainText, KeepsWhatThereIsToReadALineForEachBlock) {
    // Blocks start a new line even where end tags are missing, but the cells of a table row share
    // one, as in "a b". An end tag such as "</scripts>" doesn't close a script, whereas "</SCRIPT
    // >" does.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<!DOCTYPE html><head><meta><title>T</title><body>a\n <B>b</B>&nbsp;c<BR/>d</p>e", "a b c\nd\ne"},
        {"<p>a<p>b<ul><li>c<li><p>d<li>e</ul>f", "a\nb\nc\nd\ne\nf"},
        {"<table><tr><td>a<td>b<tr><th>c<td><table><tr><td>d</table></table>e", "a b\nc d\ne"},
        {"a<nav><p>x</nav><footer>x</footer><template><p>x</template><noscript>x</noscript>b", "a b"},
        {"<header><nav>never closed</header>a<form><form>x</form>b", "a b"},
        {"<table><form><tr><td>a</td></tr></form></table>", "a"},
        {"<svg/>a<svg><style/><svg></svg><text>x</text></svg>b", "a b"},
        {"<script>if (a<b) write('<p>x</scripts>')</SCRIPT >a<style>p{}</style><iframe><p>x</iframe>", "a"},
        {"<a title='1 > 0' href=/x/>a</a> 1 < 2 <!-- <p>x --> b <!--> c <?x?> <a href=\"cut off", "a 1 < 2 b c"},
        {"<textarea><b>&lt;</textarea>", "<b><"},
        {"<table><math><mi><![CDATA[x]]>y", "y"},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(plainText(html).text, text) << html;
}

TEST(PlainText, TakesTheFirstTitleThatSaysSomething) {
    // A title inside svg names the drawing and doesn't count, and one of white space alone is
    // passed over.
    const auto [title, text] =
        plainText("<svg><title>Icon</title></svg><title> </title><title> A &amp; <b> </title><title>Later</title>");
    EXPECT_EQ(title, "A & <b>");
    EXPECT_EQ(text, "");
}

TEST(PlainText, ReadsHostileMarkupInLinearTime) {
    // Unclosed nesting, stray end tags and half-made tags, comments and references invite
    // rescanning from each start.
    const Repetition cases[] = {
        {"", "<div>"},   {"", "<div></nav>"}, {"<table>", "<ul><li><td>"},
        {"", "<b><p>x"}, {"<p ", "a=b "},     {"<script>", "</s"},
        {"<!--", "->"},  {"", "<"},           {"", "&#9;<br>"},
        {"", "&"},
    };
    for (const Repetition& input : cases) expectLinearTime(input, 3 * MiB, plainText);
}

}  // namespace
}  // namespace orvane::html
