#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/handle.h"
#include "base/result.h"

/// Reading XML from peers, on libxml2.
namespace orvane::xml {

/// A text of libxml2's; empty for null.
inline std::string_view view(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

/// An element's name with its namespace, for formats in which a look-alike must not pass.
struct Name {
    std::string_view space;
    std::string_view local;
};

/// An element of a `Document`, valid as long as that. A missing element is false, and empty in every way.
class Element {
public:
    explicit Element(xmlNode* node = nullptr) : node_(node) {}

    explicit operator bool() const { return node_ != nullptr; }
    xmlNode* node() const { return node_; }

    /// Without its prefix.
    std::string_view name() const;
    bool is(Name wanted) const;
    /// The attribute of that name and no namespace; empty when there is none.
    std::string attribute(const char* attributeName) const;
    /// All the text inside, joined across comments.
    std::string text() const;

    std::vector<Element> children() const;
    std::vector<Element> children(Name childName) const;
    Element child(Name childName) const;
    /// The child elements of that name, in any namespace.
    std::vector<Element> children(std::string_view childName) const;
    Element child(std::string_view childName) const;

private:
    xmlNode* node_;
};

class Document {
public:
    /// Refuses a document type declaration, and with it every entity. Never touches a file or the network.
    static Result<Document> parse(std::string_view text);

    Element root() const { return Element(xmlDocGetRootElement(document_.get())); }
    xmlDoc* get() const { return document_.get(); }

private:
    explicit Document(xmlDoc* document) : document_(document) {}
    Handle<xmlDoc, xmlFreeDoc> document_;
};

}  // namespace orvane::xml
