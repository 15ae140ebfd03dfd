/*
 * Parses XML text into a libxml2 tree and reads it through Element, a bare pointer into that tree.
 * Lookups by name filter the full list of child elements. A missing element is a null node that
 * each lookup accepts, so calls can be chained and checked once at the end.
 */
#include "xml/document.h"

#include <libxml/parser.h>

#include <climits>
#include <mutex>

namespace orvane::xml {
namespace {

// Takes ownership of the text: the copy is made before the scope's end frees it, and null becomes
// an empty string.
std::string takeText(xmlChar* text) {
    const ScopeExit release([text] { xmlFree(text); });
    return std::string(view(text));
}

Element firstOf(const std::vector<Element>& elements) { return elements.empty() ? Element() : elements.front(); }

}  // namespace

std::string_view Element::name() const { return node_ != nullptr ? view(node_->name) : ""; }

// An element in no namespace never matches, even when the wanted space is empty.
bool Element::is(Name wanted) const {
    return node_ != nullptr && node_->ns != nullptr && name() == wanted.local && view(node_->ns->href) == wanted.space;
}

std::string Element::attribute(const char* attributeName) const {
    return takeText(xmlGetNoNsProp(node_, reinterpret_cast<const xmlChar*>(attributeName)));
}

std::string Element::text() const { return takeText(xmlNodeGetContent(node_)); }

std::vector<Element> Element::children() const {
    std::vector<Element> found;
    for (xmlNode* node = xmlFirstElementChild(node_); node != nullptr; node = xmlNextElementSibling(node)) {
        found.emplace_back(node);
    }
    return found;
}

std::vector<Element> Element::children(Name childName) const {
    auto found = children();
    std::erase_if(found, [childName](Element each) { return !each.is(childName); });
    return found;
}

std::vector<Element> Element::children(std::string_view childName) const {
    auto found = children();
    std::erase_if(found, [childName](Element each) { return each.name() != childName; });
    return found;
}

Element Element::child(Name childName) const { return firstOf(children(childName)); }

Element Element::child(std::string_view childName) const { return firstOf(children(childName)); }

Result<Document> Document::parse(std::string_view text) {
    static std::once_flag initialised;
    // libxml2's global setup must run once before several threads parse.
    std::call_once(initialised, xmlInitParser);
    const Handle<xmlParserCtxt, xmlFreeParserCtxt> parser(xmlNewParserCtxt());
    // The length is cast to int below, so a longer text has to be turned away first.
    if (!parser || text.size() > INT_MAX) return Error("XML document too large");

    // Stopping at the declaration means that no entity is ever even read.
    parser->sax->internalSubset = [](void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
        xmlStopParser(static_cast<xmlParserCtxt*>(context));
    };
    Document document(xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // A declaration stands before the root, so a parse stopped there has no root and fails here.
    // An undeclared prefix, as in <a:b/>, clears only nsWellFormed, hence the second test.
    if (!document.root() || parser->nsWellFormed == 0) return Error("malformed XML");
    return document;
}

}  // namespace orvane::xml
