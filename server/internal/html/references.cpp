#include "html/references.h"

#include <gumbo.h>
#include <re2/re2.h>

#include "base/handle.h"
#include "base/text.h"

namespace orvane::html {

std::string decodeReferences(std::string_view text) {
    if (!text.contains('&')) return storableText(text);

    // Only the library's table and tokenizer are wanted. Its tree builder aborts the process on some markup, so
    // the text goes in as the value of one attribute, where nothing is markup. Its numbers can overflow, too.
    static const RE2 hugeNumber("&#(?:0*[1-9][0-9]{7,}|[xX]0*[1-9a-fA-F][0-9a-fA-F]{6,});?", RE2::Latin1);
    std::string tag = "<html a=\"" + replaceAll(storableText(text), "\"", "&quot;") + "\">";
    RE2::GlobalReplace(&tag, hugeNumber, "&#xFFFD;");

    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, tag.data(), tag.size());
    const ScopeExit release([&] { gumbo_destroy_output(&options, output); });
    const GumboAttribute* attribute = gumbo_get_attribute(&output->root->v.element.attributes, "a");
    return attribute != nullptr ? storableText(attribute->value) : "";
}

}  // namespace orvane::html
