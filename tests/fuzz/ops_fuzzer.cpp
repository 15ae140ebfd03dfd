#include "base/text.h"
#include "docops/document.h"
#include "docops/format.h"
#include "fuzzer.h"

// The input is a document, a line feed and a batch. Whatever is accepted must leave a design that loads.
void orvane::fuzz(std::string_view input) {
    const Halves halves = splitOnce(input, "\n");
    const auto ops = docops::parse(halves.after);
    if (!docops::validateDocument(halves.before)) return;
    auto document = docops::Document::open(halves.before);
    INVARIANT(document.has_value());
    if (ops) INVARIANT(document->apply(*ops).has_value());
    if (document->pageCount() <= docops::maxPages) INVARIANT(docops::validateDocument(document->marshal()).has_value());
}
