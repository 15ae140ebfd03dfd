#include "base/text.h"
#include "brand/page.h"
#include "brand/style.h"
#include "fuzzer.h"
#include "html/plain_text.h"

// The input is a stranger's page, and also its style sheet. Whatever is read from it can be stored.
void orvane::fuzz(std::string_view input) {
    const brand::Page page = brand::readPage(input, Url::parse("https://example.com/a/b").value());
    const html::PlainText plain = html::plainText(input);
    std::vector<std::string> texts = brand::fontsIn(input).missing;
    texts.insert(texts.end(), {page.name, page.description, page.text, plain.title, plain.text});
    for (const std::string& text : texts) INVARIANT(storableText(text) == text);
    for (const std::string& color : brand::colorsIn(page.css)) INVARIANT(color.size() == 7);
}
