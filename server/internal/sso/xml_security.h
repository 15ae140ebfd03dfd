#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sso/keys.h"
#include "xml/document.h"

/// XML signatures and encryption, narrowed to what SAML uses. Nothing that a document says about keys is
/// believed, and nothing outside it is ever read. A document belongs to one thread while it is used here.
namespace orvane::sso {

/// Reads a message from anyone. Besides what `xml::Document` refuses, it refuses an id that is used twice,
/// and shapes that would be slow to canonicalise.
Result<xml::Document> parseMessage(std::string_view text);

/// Base64 as XML carries it: white space may stand anywhere.
Result<std::string> decodeWrappedBase64(std::string text);

enum class Signature { absent, valid };

/// Checks the signature that is a child of `element`, an element of a `parseMessage` document. It is valid
/// when it was made with one of `keys` and covers just that element, whole but for the signature itself. Any
/// other signature is an error.
Result<Signature> checkSignature(xml::Element element, std::span<const Key> keys);

struct Decrypted {
    xml::Document document;
    xml::Element element;
};

/// The element that is encrypted in `container`, with AES under a key that is wrapped with RSA-OAEP. Anyone can
/// encrypt for us, so it proves nothing about the sender.
Result<Decrypted> decrypt(xml::Element container, const Key& privateKey);

}  // namespace orvane::sso
