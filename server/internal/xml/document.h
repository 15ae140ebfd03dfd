#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/handle.h"
#include "base/result.h"

/// Reading XML from peers, on libxml2.
namespace orvane::xml {

/// An element of a `Document`, valid as long as that. A missing element is false, and empty in every way.
class Element {
public:
    explicit Element(xmlNode* node = nullptr) : node_(node) {}

    explicit operator bool() const { return node_ != nullptr; }
    xmlNode* node() const { return node_; }

    /// Without its prefix.
    std::string_view name() const;
    /// All the text inside, joined across comments.
    std::string text() const;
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
