#include "xml/document.h"

#include <libxml/parser.h>

#include <climits>
#include <mutex>

namespace orvane::xml {

std::string_view Element::name() const { return node_ != nullptr ? reinterpret_cast<const char*>(node_->name) : ""; }

std::string Element::text() const {
    xmlChar* content = xmlNodeGetContent(node_);
    const ScopeExit release([content] { xmlFree(content); });
    return content != nullptr ? reinterpret_cast<const char*>(content) : "";
}

std::vector<Element> Element::children(std::string_view childName) const {
    std::vector<Element> found;
    for (xmlNode* node = xmlFirstElementChild(node_); node != nullptr; node = xmlNextElementSibling(node)) {
        if (Element(node).name() == childName) found.emplace_back(node);
    }
    return found;
}

Element Element::child(std::string_view childName) const {
    const auto found = children(childName);
    return found.empty() ? Element() : found.front();
}

Result<Document> Document::parse(std::string_view text) {
    static std::once_flag initialised;
    std::call_once(initialised, xmlInitParser);
    const Handle<xmlParserCtxt, xmlFreeParserCtxt> parser(xmlNewParserCtxt());
    if (!parser || text.size() > INT_MAX) return Error("XML document too large");

    // Stopping at the declaration means that no entity is ever even read.
    parser->sax->internalSubset = [](void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
        xmlStopParser(static_cast<xmlParserCtxt*>(context));
    };
    Document document(xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!document.root() || parser->nsWellFormed == 0) return Error("malformed XML");
    return document;
}

}  // namespace orvane::xml
