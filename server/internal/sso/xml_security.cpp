/*
 * Checks the signature on an XML element and decrypts an encrypted one, with libxml2 for the tree,
 * xmlsec for signatures and AES, and OpenSSL for unwrapping keys. A text goes through parseMessage
 * first, whose ShapeCheck limits what later steps can cost. checkSignature then ties the signature
 * to the element's id before it tries the caller's keys. decrypt unwraps the content key, decrypts
 * the data and sends the plain text through parseMessage again, so decrypted content meets the
 * same limits. LibraryScope must be alive while xmlsec runs.
 */
#include "sso/xml_security.h"

#include <fmt/core.h>
#include <libxml/parser.h>
#include <libxml/valid.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

// clang-format off: the other headers of xmlsec need this one first.
#include <xmlsec/xmlsec.h>
// clang-format on
#include <xmlsec/errors.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlenc.h>

#include <algorithm>
#include <set>

#include "base/encoding.h"
#include "base/text.h"
#include "sso/saml_names.h"

namespace orvane::sso {
namespace {

// A count equal to its limit still passes: the 5000th element is accepted, the 5001st refused.
constexpr size_t maxElements = 5000;
constexpr size_t maxAttributes = 64;
constexpr size_t maxNamespacesInScope = 64;
/// Canonicalising looks each listed prefix up at every element.
constexpr size_t maxPrefixListSize = 256;
// A SAML signature needs two: the one that leaves out the signature itself, and a
// canonicalisation.
constexpr size_t maxTransforms = 2;
// Each attempt costs an RSA operation with the private key, so the message must not set their
// number.
constexpr size_t maxWrappedKeys = 4;

using SecurityKey = Handle<xmlSecKey, xmlSecKeyDestroy>;

/// Held around each use of xmlsec. The libraries' own error reports would put a stranger's text in our log.
class LibraryScope {
public:
    LibraryScope() {
        // A static local is initialised once, even when several threads arrive together.
        [[maybe_unused]] static const bool started = start();
        // libxml2 keeps this handler per thread, so setting it once in start() would leave the
        // other threads reporting.
        xmlSetGenericErrorFunc(nullptr, discard);
    }
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;
    // OpenSSL queues errors per thread. Entries left here could be taken by later code on the same
    // thread for failures of its own.
    ~LibraryScope() { ERR_clear_error(); }

private:
    static bool start() {
        INVARIANT(xmlSecInit() == 0 && xmlSecCheckVersion() == 1 && xmlSecOpenSSLInit() == 0);
        // This has to follow the initialisation above, in which the OpenSSL part of xmlsec
        // installs a callback of its own.
        xmlSecErrorsSetCallback(nullptr);
        return true;
    }
    static void discard(void* /*context*/, const char* /*format*/, ...) {}
};

/// Walks a whole document once. The parser has bounded its depth.
class ShapeCheck {
public:
    // Elements are counted over the whole walk, but `namespaces` is passed by value and so counts
    // along one path from the root. If the root declares 3 and a child 2, that child's own
    // children start at 5, while its siblings start at 3.
    Result<> visit(xml::Element element, size_t namespaces = 0) {
        if (++elements_ > maxElements) return Error("too many elements");
        for (const xmlNs* each = element.node()->nsDef; each != nullptr; each = each->next) ++namespaces;
        if (namespaces > maxNamespacesInScope) return Error("too many namespaces");
        if (element.attribute("PrefixList").size() > maxPrefixListSize) return Error("too many prefixes");
        TRY(visitAttributes(element));
        for (const xml::Element child : element.children()) TRY(visit(child, namespaces));
        return {};
    }

private:
    Result<> visitAttributes(xml::Element element) {
        size_t count = 0;
        for (const xmlAttr* each = element.node()->properties; each != nullptr; each = each->next) {
            if (++count > maxAttributes) return Error("too many attributes");
            // The name is compared without regard to case, so `ID`, `Id` and `id` share one set of
            // values, and a reference cannot mean two elements that merely spell the attribute
            // differently. An empty attribute has no child node and is skipped.
            if (!equalAsciiFold(xml::view(each->name), "id") || each->children == nullptr) continue;
            if (!ids_.insert(xml::view(each->children->content)).second) return Error("duplicate id");
        }
        return {};
    }

    size_t elements_ = 0;
    // The views point into the document's own nodes, so the document must outlive the check.
    std::set<std::string_view> ids_;
};

/// Makes "#" and the element's id refer to it, and gives that reference.
Result<std::string> registerId(xml::Element element) {
    // xmlsec writes the id into an XPointer expression as it stands.
    const auto isPlain = [](char c) { return isAsciiAlphanumeric(c) || std::string_view("_-.:").contains(c); };
    const std::string id = element.attribute("ID");
    // The id `_a1.b` passes. One with a quote in it is refused, since the quote would end the
    // string inside that expression.
    if (id.empty() || !std::ranges::all_of(id, isPlain)) return Error("the signed element has no usable id");

    xmlNode* node = element.node();
    xmlAttr* attribute = xmlHasNsProp(node, unsignedBytes("ID"), nullptr);
    // libxml2 does not know `ID` as an id attribute without a DTD. Until it is registered here,
    // xmlsec cannot resolve the reference to it.
    if (xmlAddID(nullptr, node->doc, unsignedBytes(id), attribute) == nullptr) return Error("duplicate id");
    return '#' + id;
}

// Without this check a signature could be genuine and yet say nothing about the element that is
// about to be read. It has to refer to this element and to nothing else.
Result<> checkCovers(xml::Element signature, xml::Element element) {
    const auto references = signature.child(ds("SignedInfo")).children(ds("Reference"));
    const std::string wanted = TRY(registerId(element));
    // The size is tested first because front() needs an element. An empty URI, which stands for
    // the whole document, fails the comparison as well, since `wanted` starts with '#'.
    if (references.size() != 1 || references.front().attribute("URI") != wanted) {
        return Error("the signature is of another element");
    }
    if (references.front().child(ds("Transforms")).children().size() > maxTransforms) {
        return Error("too many transforms");
    }
    return {};
}

/// Leaves out HMAC, and the transforms that run programs or choose what is signed (XSLT, XPath).
bool allowOnlySamlAlgorithms(xmlSecDSigCtx* context) {
    // xmlsec permits every transform it knows while these lists are empty, and the first entry
    // turns a list into the full set of what is permitted. Signature and reference have separate
    // lists: canonical forms go into both, signature methods into the first, digests and the
    // enveloped transform into the second.
    const auto allowInSignature = [context](xmlSecTransformId id) {
        return xmlSecDSigCtxEnableSignatureTransform(context, id) == 0;
    };
    const auto allowInReference = [context](xmlSecTransformId id) {
        return xmlSecDSigCtxEnableReferenceTransform(context, id) == 0;
    };
    const auto canonicalForms = {xmlSecTransformExclC14NId,   xmlSecTransformExclC14NWithCommentsId,
                                 xmlSecTransformInclC14NId,   xmlSecTransformInclC14NWithCommentsId,
                                 xmlSecTransformInclC14N11Id, xmlSecTransformInclC14N11WithCommentsId};
    const auto signatures = {xmlSecOpenSSLTransformRsaSha1Id,     xmlSecOpenSSLTransformRsaSha256Id,
                             xmlSecOpenSSLTransformRsaSha384Id,   xmlSecOpenSSLTransformRsaSha512Id,
                             xmlSecOpenSSLTransformEcdsaSha256Id, xmlSecOpenSSLTransformEcdsaSha384Id,
                             xmlSecOpenSSLTransformEcdsaSha512Id};
    const auto digests = {xmlSecOpenSSLTransformSha1Id, xmlSecOpenSSLTransformSha256Id, xmlSecOpenSSLTransformSha384Id,
                          xmlSecOpenSSLTransformSha512Id};
    // If an entry cannot be added, the result is false and isMadeWith gives up, so a half-filled
    // list is not used.
    return std::ranges::all_of(canonicalForms, allowInSignature) && std::ranges::all_of(signatures, allowInSignature) &&
           std::ranges::all_of(canonicalForms, allowInReference) && std::ranges::all_of(digests, allowInReference) &&
           allowInReference(xmlSecTransformEnvelopedId);
}

/// Null on failure.
SecurityKey securityKeyOf(const Key& key) {
    // Ownership moves in two steps, the OpenSSL key into the key data and the data into the xmlsec
    // key. Each handle is released just after the call that takes its content has succeeded;
    // releasing earlier would leak on failure, and not releasing would free twice.
    Key shared(xmlSecOpenSSLEvpKeyDup(key.get()));
    Handle<xmlSecKeyData, xmlSecKeyDataDestroy> data(xmlSecOpenSSLEvpKeyAdopt(shared.get()));
    if (!data) return nullptr;
    std::ignore = shared.release();
    SecurityKey result(xmlSecKeyCreate());
    if (!result || xmlSecKeySetValue(result.get(), data.get()) != 0) return nullptr;
    std::ignore = data.release();
    return result;
}

bool isMadeWith(xml::Element signature, const Key& key) {
    // A context holds the key and the outcome of one verification, so each key gets a new one.
    // Destroying it also frees the signKey handed over below.
    const Handle<xmlSecDSigCtx, xmlSecDSigCtxDestroy> context(xmlSecDSigCtxCreate(nullptr));
    if (!context || !allowOnlySamlAlgorithms(context.get())) return false;
    context->flags = XMLSEC_DSIG_FLAGS_IGNORE_MANIFESTS;
    // References may point into this document and nowhere else, so verifying opens no file and no
    // connection.
    context->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    // With a key in place, xmlsec does not look at the signature's own KeyInfo.
    context->signKey = securityKeyOf(key).release();
    // xmlSecDSigCtxVerify returns 0 once it has run to the end, even if the signature does not
    // match. The match itself is told by `status`, so both are needed.
    return context->signKey != nullptr && xmlSecDSigCtxVerify(context.get(), signature.node()) == 0 &&
           context->status == xmlSecDSigStatusSucceeded;
}

/// The digest that the Algorithm of `method` ends in; SHA-1 is the default.
const EVP_MD* digestOf(xml::Element method) {
    // An Algorithm ending in `#sha256` or in `mgf1sha256` gives SHA-256, so one function serves
    // both the digest and the mask generation. A missing element has no Algorithm and falls to the
    // default.
    const std::string algorithm = method.attribute("Algorithm");
    if (algorithm.ends_with("sha256")) return EVP_sha256();
    if (algorithm.ends_with("sha384")) return EVP_sha384();
    return algorithm.ends_with("sha512") ? EVP_sha512() : EVP_sha1();
}

xml::Element cipherValueOf(xml::Element encrypted) {
    return encrypted.child(xenc("CipherData")).child(xenc("CipherValue"));
}

/// With OpenSSL itself, since xmlsec 1.2 knows OAEP only with SHA-1. The older PKCS #1 padding is refused: its
/// failures let an attacker use our key.
Result<std::string> unwrapKey(xml::Element encryptedKey, const Key& privateKey) {
    const xml::Element method = encryptedKey.child(xenc("EncryptionMethod"));
    // The text matches both customary identifiers, the one ending in `#rsa-oaep-mgf1p` and the one
    // ending in `#rsa-oaep`.
    if (!method.attribute("Algorithm").contains("#rsa-oaep")) return Error("the key is not wrapped with RSA-OAEP");
    const std::string wrapped = TRY(decodeWrappedBase64(cipherValueOf(encryptedKey).text()));

    const Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new(privateKey.get(), nullptr));
    // OpenSSL wants room for a full RSA block and then sets `size` to what it wrote. With a
    // 2048-bit key the buffer has 256 bytes, and a wrapped AES-256 key cuts it down to 32.
    std::string key(static_cast<size_t>(EVP_PKEY_get_size(privateKey.get())), '\0');
    size_t size = key.size();
    const bool unwrapped =
        context && EVP_PKEY_decrypt_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), digestOf(method.child("DigestMethod"))) == 1 &&
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), digestOf(method.child("MGF"))) == 1 &&
        EVP_PKEY_decrypt(context.get(), writableBytes(key), &size, unsignedBytes(wrapped), wrapped.size()) == 1;
    if (!unwrapped) return Error("encrypted for another key");
    key.resize(size);
    return key;
}

/// The wrapped key stands inside the data or beside it, once for each recipient.
Result<std::string> contentKey(xml::Element container, xml::Element data, const Key& privateKey) {
    auto candidates = data.child(ds("KeyInfo")).children(xenc("EncryptedKey"));
    if (candidates.empty()) candidates = container.children(xenc("EncryptedKey"));
    candidates.resize(std::min(candidates.size(), maxWrappedKeys));
    // This error stands if there is no candidate at all. Otherwise the loop overwrites it, and
    // when no candidate can be unwrapped the caller gets the error of the last one tried.
    Result<std::string> key = Error("no encrypted key");
    for (const xml::Element candidate : candidates) {
        key = unwrapKey(candidate, privateKey);
        if (key) break;
    }
    return key;
}

Result<std::string> decryptData(xml::Element data, std::string_view key) {
    const Handle<xmlSecEncCtx, xmlSecEncCtxDestroy> context(xmlSecEncCtxCreate(nullptr));
    // As with signatures, a list that is not empty permits nothing beyond its entries.
    const auto allow = [&context](xmlSecTransformId id) {
        void* entry = const_cast<void*>(static_cast<const void*>(id));
        return xmlSecPtrListAdd(&context->transformCtx.enabledTransforms, entry) == 0;
    };
    const auto ciphers = {xmlSecOpenSSLTransformAes128CbcId, xmlSecOpenSSLTransformAes192CbcId,
                          xmlSecOpenSSLTransformAes256CbcId, xmlSecOpenSSLTransformAes128GcmId,
                          xmlSecOpenSSLTransformAes192GcmId, xmlSecOpenSSLTransformAes256GcmId};
    // The order matters: `allow` dereferences the context, so the null check comes first. The
    // cipher text must stand in the document itself, not behind a CipherReference.
    if (!context || !std::ranges::all_of(ciphers, allow) || !cipherValueOf(data)) return Error("cannot decrypt");
    context->transformCtx.enabledUris = xmlSecTransformUriTypeNone;
    context->encKey =
        xmlSecKeyReadMemory(xmlSecOpenSSLKeyDataAesId, unsignedBytes(key), static_cast<xmlSecSize>(key.size()));

    xmlSecBuffer* plain = xmlSecEncCtxDecryptToBuffer(context.get(), data.node());
    if (plain == nullptr || xmlSecBufferGetSize(plain) == 0) return Error("cannot decrypt");
    // The buffer belongs to the context, which is destroyed on return, so the bytes are copied
    // out.
    return std::string(reinterpret_cast<const char*>(xmlSecBufferGetData(plain)), xmlSecBufferGetSize(plain));
}

/// `content` inside an element that declares every namespace in scope at `place`.
std::string inScopeOf(xml::Element place, std::string_view content) {
    // libxml2 allocates the list, ends it with a null entry and gives null if nothing is in scope.
    // The list must be freed, but the namespaces in it still belong to the document. A prefix that
    // is declared again further in appears once, with its nearest meaning, so no declaration is
    // written twice.
    xmlNs** namespaces = xmlGetNsList(place.node()->doc, place.node());
    const ScopeExit release([namespaces] { xmlFree(static_cast<void*>(namespaces)); });
    std::string declarations;
    for (xmlNs** each = namespaces; each != nullptr && *each != nullptr; ++each) {
        const std::string_view prefix = xml::view((*each)->prefix);
        // The default namespace has no prefix and becomes `xmlns="..."`; a prefix `a` becomes
        // `xmlns:a="..."`. The address arrives unescaped from the tree and must be escaped again
        // to stand in an attribute.
        declarations +=
            fmt::format(R"( xmlns{}{}="{}")", prefix.empty() ? "" : ":", prefix, escapeHtml(xml::view((*each)->href)));
    }
    return fmt::format("<scope{}>{}</scope>", declarations, content);
}

}  // namespace

Result<xml::Document> parseMessage(std::string_view text) {
    xml::Document document = TRY(xml::Document::parse(text));
    // The recursion in visit relies on the depth limit of the parser, so the parse has to come
    // first.
    TRY(ShapeCheck().visit(document.root()));
    return document;
}

Result<std::string> decodeWrappedBase64(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    return decodeBase64(text);
}

Result<Signature> checkSignature(xml::Element element, std::span<const Key> keys) {
    const xml::Element signature = element.child(ds("Signature"));
    // An absent signature is a result and not an error, so the caller must tell it from `valid`
    // before relying on the element.
    if (!signature) return Signature::absent;
    const LibraryScope scope;
    // This also registers the id, which isMadeWith needs to resolve the reference.
    TRY(checkCovers(signature, element));
    if (std::ranges::any_of(keys, [signature](const Key& key) { return isMadeWith(signature, key); })) {
        return Signature::valid;
    }
    return Error("the signature fits no certificate of the provider");
}

Result<Decrypted> decrypt(xml::Element container, const Key& privateKey) {
    const LibraryScope scope;
    const xml::Element data = container.child(xenc("EncryptedData"));
    const std::string key = TRY(contentKey(container, data, privateKey));
    const std::string plain = TRY(decryptData(data, key));
    // Content that declares its own prefixes parses as it stands. A failure here is not final,
    // since it may come from an undeclared prefix alone.
    if (auto document = parseMessage(plain)) {
        const xml::Element root = document->root();
        // The element points into the document's tree, so the two are handed over together and the
        // document must be kept as long as the element is used.
        return Decrypted{*std::move(document), root};
    }

    // An element that was encrypted in place may use prefixes that its ancestors declare.
    xml::Document document = TRY(parseMessage(inScopeOf(container, plain)));
    const auto content = document.root().children();
    // The root is now the added `scope` element, so the decrypted element is its child. Several
    // elements would leave open which one is meant.
    if (content.size() != 1) return Error("the encrypted content is not one element");
    return Decrypted{std::move(document), content.front()};
}

}  // namespace orvane::sso
