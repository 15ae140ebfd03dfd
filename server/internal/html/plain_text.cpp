/*
 * Extracts readable text and a title from HTML without building a tree. `Extractor` pulls tokens
 * one by one and keeps a stack of the open elements that the table lists, closing those whose end
 * tags may be left out. Words are added only while no hidden element is open, and line ends are
 * held back until more words come. So `<p>One<b>two</b></p><div>three</div>` gives "One two", a
 * line break, and "three".
 */
#include "html/plain_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"
#include "html/references.h"
#include "html/tokenizer.h"

namespace orvane::html {
namespace {

// Flags that combine with `|`: a `nav`, for instance, is left out and also ends an open paragraph.
enum Trait : unsigned {
    hidden = 1U << 0,           ///< Its content is left out.
    endsLine = 1U << 1,         ///< A line ends where it does.
    closesParagraph = 1U << 2,  ///< It cannot stand in a paragraph.
    raw = 1U << 3,              ///< It holds no markup.
    block = endsLine | closesParagraph,
};

struct Element {
    std::string_view name;
    unsigned traits = 0;
};

/// Any other element changes nothing but that it parts two words. That goes for the head too: all that can stand
/// in it is empty or listed here, and anything else ends it.
constexpr auto elements = std::to_array<Element>({
    {"article", block},
    {"aside", closesParagraph},
    {"blockquote", block},
    {"details", closesParagraph},
    {"div", block},
    {"dl", closesParagraph},
    {"figure", closesParagraph},
    {"footer", hidden | closesParagraph},
    {"form", hidden | closesParagraph},
    {"h1", block},
    {"h2", block},
    {"h3", block},
    {"h4", block},
    {"h5", closesParagraph},
    {"h6", closesParagraph},
    {"header", closesParagraph},
    {"iframe", hidden | raw},
    {"li", block},
    {"main", closesParagraph},
    {"nav", hidden | closesParagraph},
    {"noscript", hidden | raw},
    {"ol", closesParagraph},
    {"p", block},
    {"pre", closesParagraph},
    {"script", hidden | raw},
    {"section", block},
    {"style", hidden | raw},
    {"svg", hidden},
    {"table", closesParagraph},
    {"td"},
    {"template", hidden},
    {"textarea", raw},
    {"th"},
    {"title", raw},
    {"tr", endsLine},
    {"ul", closesParagraph},
});
// `elementNamed` searches by halves, so an entry out of order could be missed.
static_assert(std::ranges::is_sorted(elements, {}, &Element::name));

/// Null for one that is not listed.
const Element* elementNamed(std::string_view name) {
    const auto* found = std::ranges::lower_bound(elements, name, {}, &Element::name);
    return found != elements.end() && found->name == name ? found : nullptr;
}

/// Open elements are counted by name as well as stacked, so that no tag makes it search the stack.
class Extractor {
public:
    explicit Extractor(std::string_view html) : tokens_(html) {}

    PlainText run() && {
        while (const auto token = tokens_.next()) {
            if (token->kind == Token::Kind::text) {
                addWords(token->text);
            } else if (token->name == "br") {
                endLine();
            } else if (const Element* element = elementNamed(token->name)) {
                token->kind == Token::Kind::startTag ? start(*element, *token) : end(*element);
            }
        }
        return std::move(result_);
    }

private:
    void start(const Element& element, const Token& tag) {
        // Inside a drawing a self-closing tag opens nothing, whereas elsewhere the slash is
        // ignored and `<div/>` opens a `div`. Raw elements in a drawing are also read as ordinary
        // markup, so its `title` never becomes the page's.
        const bool isDrawing = element.name == "svg" || isOpen("svg");
        if (isDrawing && tag.selfClosing) return;
        if (element.name == "form" && isOpen("form")) return;
        closeImplied(element);
        open_.push_back(&element);
        ++countOf(element);
        if ((element.traits & hidden) != 0) ++hiddenDepth_;
        if (isDrawing || (element.traits & raw) == 0) return;

        // Taken even when the element is hidden, so that a "<" in a script is not read as a tag.
        const std::string_view content = tokens_.rawText(element.name);
        if (element.name != "title") return addWords(content);
        // The first title with any text wins: a blank one leaves the field empty for a later one.
        if (hiddenDepth_ == 0 && result_.title.empty()) result_.title = trim(decodeReferences(content));
    }

    /// Closes what may be left unclosed before `next`.
    void closeImplied(const Element& next) {
        // The paragraph goes first, so that in `<li><p>a<li>` the first `li` is innermost by the
        // next line and is closed too. With a `ul` in between, the outer `li` stays open.
        if ((next.traits & closesParagraph) != 0 && isOpen("p")) end(*elementNamed("p"));
        if (next.name == "li" && !open_.empty() && open_.back()->name == "li") closeInnermost();
        const bool isCell = next.name == "td" || next.name == "th";
        if ((!isCell && next.name != "tr") || !isOpen("table")) return;
        // A row or cell closes whatever is open up to an element that can hold it. In
        // `<table><tr><td>a<td>b<tr><td>c` the second `td` closes only the first, and the second
        // `tr` closes a cell and a row, giving "a b" and "c" on two lines. Stopping at `template`
        // keeps its rows hidden. An open table guarantees that the loop ends.
        const auto canHoldNext = [isCell](std::string_view name) {
            return name == "table" || name == "template" || (isCell && name == "tr");
        };
        while (!canHoldNext(open_.back()->name)) closeInnermost();
    }

    void end(const Element& element) {
        // A stray `</p>` still ends the line; other stray end tags do nothing, as their count is
        // 0.
        if (element.name == "p" && !isOpen("p")) return endLine();
        const size_t before = countOf(element);
        while (before > 0 && countOf(element) == before) closeInnermost();
    }

    // Needs a stack that is not empty. Count, hidden depth and stack change together here, as they
    // do in `start`.
    void closeInnermost() {
        const Element& element = *open_.back();
        open_.pop_back();
        --countOf(element);
        if ((element.traits & hidden) != 0) --hiddenDepth_;
        if ((element.traits & endsLine) != 0) endLine();
    }

    void addWords(std::string_view written) {
        if (hiddenDepth_ > 0) return;
        // References are decoded first, so white space written as a reference is collapsed like
        // any other.
        const std::string words = collapseSpace(decodeReferences(written));
        if (words.empty()) return;
        if (!result_.text.empty()) result_.text += separator_;
        result_.text += words;
        separator_ = ' ';
    }

    void endLine() {
        // Only notes the break, so several in a row make one, and none is written before the first
        // words or after the last.
        if (hiddenDepth_ == 0) separator_ = '\n';
    }

    // The element's place in the table is its index, so this must be given a reference into
    // `elements`, never a copy.
    size_t& countOf(const Element& element) { return counts_[&element - elements.data()]; }
    // For names in the table only, as the lookup's result is not tested for null.
    bool isOpen(std::string_view name) { return countOf(*elementNamed(name)) > 0; }

    Tokenizer tokens_;
    std::vector<const Element*> open_;
    std::array<size_t, elements.size()> counts_{};
    // How many hidden elements are open. It is a number because they nest: closing an `svg` inside
    // a `nav` must not show the rest of the `nav`.
    size_t hiddenDepth_ = 0;
    char separator_ = ' ';
    PlainText result_;
};

}  // namespace

PlainText plainText(std::string_view html) { return Extractor(withoutPrefix(html, "\uFEFF")).run(); }

}  // namespace orvane::html
