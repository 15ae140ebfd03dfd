/*
 * Judges a SAML answer and turns it into an Assertion with an id, an expiry and an Identity. The
 * two public functions parse a posted Response or an ArtifactResponse around one, and both go
 * through `readResponseElement` to `readAssertion`. The state of the signature is handed down on
 * this path, since a valid signature on an outer element covers what is inside, and
 * `readAssertion` refuses when none was valid. The checks keep no state, so refusing an assertion
 * that was used before is left to the caller.
 */
#include "sso/saml_answer.h"

#include <fmt/core.h>

#include <algorithm>
#include <span>

#include "base/text.h"
#include "sso/saml_names.h"
#include "sso/xml_security.h"

// Elements are only ever reached as children of their parents, never by id or by a search of the document. So
// whatever is read lies inside the element whose signature was checked, and outside that signature.
namespace orvane::sso {
namespace {

// Allowed at both ends of a window, for clocks that disagree.
constexpr Duration clockSkew = 2min;
constexpr size_t maxQuotedSize = 200;

constexpr std::string_view successStatus = "urn:oasis:names:tc:SAML:2.0:status:Success";
constexpr std::string_view bearerMethod = "urn:oasis:names:tc:SAML:2.0:cm:bearer";
constexpr std::string_view transientFormat = "urn:oasis:names:tc:SAML:2.0:nameid-format:transient";

// The order here gives no precedence; `attr` goes by the document's order. Case counts, hence both
// "email" and "Email".
constexpr std::string_view emailAttributes[] = {"email", "mail", "Email",
                                                "http://schemas.xmlsoap.org/ws/2005/05/identity/claims/emailaddress"};
constexpr std::string_view nameAttributes[] = {"displayName", "name", "cn",
                                               "http://schemas.xmlsoap.org/ws/2005/05/identity/claims/name"};

// A missing attribute reads as empty text and so fails, unless empty is what is wanted.
Result<> checkEqual(std::string_view what, std::string_view found, std::string_view wanted) {
    if (found == wanted) return {};
    return Error(fmt::format("wrong {}: {}", what, quote(cutBytes(found, maxQuotedSize))));
}

Result<> checkIssuer(xml::Element parent, const Expectations& expected) {
    return checkEqual("issuer", trim(parent.child(saml("Issuer")).text()), expected.provider.entityId);
}

/// Checks an element's own signature, and tells whether that or an `enclosing` one vouches for it.
Result<Signature> signatureOver(xml::Element element, Signature enclosing, const Expectations& expected) {
    // An error from this check ends the reading even when an enclosing signature is valid.
    // Otherwise an element without a valid signature of its own takes over the enclosing state.
    const Signature own = TRY(checkSignature(element, expected.provider.signingKeys).wrap(element.name()));
    return own == Signature::valid ? own : enclosing;
}

/// What a Response and an ArtifactResponse have in common.
Result<> checkStatusAndIssuer(xml::Element message, const Expectations& expected) {
    // A message may leave its issuer out, but may not name another. For the assertion,
    // `readAssertion` makes the same check without this way out.
    if (message.child(saml("Issuer"))) TRY(checkIssuer(message, expected));
    const xml::Element status = message.child(samlp("Status")).child(samlp("StatusCode"));
    return checkEqual("status", status.attribute("Value"), successStatus);
}

// Text that is not a time gives an error and not the fallback; otherwise a garbled `NotOnOrAfter`
// would count as no limit.
Result<Time> timeOf(xml::Element element, const char* attribute, Time fallback) {
    const std::string text = element.attribute(attribute);
    if (text.empty()) return fallback;
    // SAML's times are in UTC even when they name no zone.
    auto time = parseRfc3339(text);
    if (!time) time = parseRfc3339(text + 'Z');
    if (!time) return Error(fmt::format("malformed {}", attribute));
    return *time;
}

/// Gives the moment at which the element's window closes; `Time::max()` when it never does.
Result<Time> checkWindow(xml::Element element, Time now) {
    const Time start = TRY(timeOf(element, "NotBefore", Time::min()));
    const Time end = TRY(timeOf(element, "NotOnOrAfter", Time::max()));
    // For a window from 10:00 to 10:05, 09:58 is the first moment accepted and 10:07 the first one
    // too late. The end returned is still 10:05, without the skew.
    if (after(now, clockSkew) < start) return Error("the assertion is not valid yet");
    if (after(now, -clockSkew) >= end) return Error("the assertion has expired");
    return end;
}

Result<> checkAudience(xml::Element conditions, std::string_view audience) {
    const auto namesUs = [audience](xml::Element restriction) {
        return std::ranges::any_of(restriction.children(saml("Audience")),
                                   [audience](xml::Element each) { return trim(each.text()) == audience; });
    };
    // One matching Audience is enough within a restriction, but every restriction must have one: a
    // single restriction that names us and another service passes, while two that name one each
    // fail. The test for none is needed because all_of is true for an empty list.
    const auto restrictions = conditions.children(saml("AudienceRestriction"));
    if (restrictions.empty() || !std::ranges::all_of(restrictions, namesUs)) return Error("wrong audience");
    return {};
}

/// Gives the moment at which the first confirmation ends.
Result<Time> checkConfirmations(xml::Element subject, std::string_view inResponseTo, const Expectations& expected) {
    const auto confirmations = subject.children(saml("SubjectConfirmation"));
    const auto isBearer = [](xml::Element each) { return each.attribute("Method") == bearerMethod; };
    if (std::ranges::none_of(confirmations, isBearer)) return Error("no bearer confirmation");

    Time end = Time::max();
    // One bearer confirmation is required above, yet all confirmations must pass here, whatever
    // their method, and the earliest end counts. Without a SubjectConfirmationData the recipient
    // is empty and fails.
    for (const xml::Element confirmation : confirmations) {
        const xml::Element data = confirmation.child(saml("SubjectConfirmationData"));
        TRY(checkEqual("recipient", data.attribute("Recipient"), expected.consumerUrl));
        TRY(checkEqual("InResponseTo", data.attribute("InResponseTo"), inResponseTo));
        const Time closes = TRY(checkWindow(data, expected.now));
        end = std::min(end, closes);
    }
    return end;
}

/// The first value of the first attribute that has a value and any of the names.
std::string attr(xml::Element assertion, std::span<const std::string_view> names) {
    for (const xml::Element statement : assertion.children(saml("AttributeStatement"))) {
        for (const xml::Element attribute : statement.children(saml("Attribute"))) {
            const bool named = std::ranges::count(names, attribute.attribute("Name")) > 0 ||
                               std::ranges::count(names, attribute.attribute("FriendlyName")) > 0;
            const xml::Element value = attribute.child(saml("AttributeValue"));
            // A `cn` that precedes `displayName` in the document wins. An AttributeValue without
            // text ends the search too, and `identityOf` then falls back on another value.
            if (named && value) return std::string(trim(value.text()));
        }
    }
    return "";
}

/// Empty for a transient NameID, which is new at every sign-in and so names nobody.
std::string lastingNameId(xml::Element assertion) {
    const xml::Element nameId = assertion.child(saml("Subject")).child(saml("NameID"));
    const std::string text = nameId.text();
    return nameId.attribute("Format") == transientFormat || trim(text).empty() ? "" : text;
}

Result<Identity> identityOf(xml::Element assertion) {
    Identity identity{.subject = lastingNameId(assertion),
                      .email = attr(assertion, emailAttributes),
                      .emailVerified = true,
                      .name = attr(assertion, nameAttributes)};
    // The order matters: the email borrows from the subject before the subject borrows from the
    // email. A lasting NameID of "u17" without attributes gives "u17" for all three texts, while a
    // transient one with a `mail` attribute makes that address the subject.
    if (identity.email.empty()) identity.email = identity.subject;
    if (identity.email.empty()) return Error("SAML assertion has no email or NameID");
    if (identity.subject.empty()) identity.subject = identity.email;
    if (identity.name.empty()) identity.name = identity.email;
    return identity;
}

Result<Assertion> readAssertion(xml::Element assertion, Signature enclosing, std::string_view inResponseTo,
                                const Expectations& expected) {
    // A decrypted element was not picked by its name, as a plain one is, so the name is tested
    // here.
    if (!assertion.is(saml("Assertion"))) return Error("not an Assertion");
    if (TRY(signatureOver(assertion, enclosing, expected)) != Signature::valid) return Error("the answer is unsigned");
    TRY(checkIssuer(assertion, expected));

    const xml::Element conditions = assertion.child(saml("Conditions"));
    TRY(checkAudience(conditions, expected.audience));
    const Time validUntil = TRY(checkWindow(conditions, expected.now));
    const Time confirmedUntil = TRY(checkConfirmations(assertion.child(saml("Subject")), inResponseTo, expected));
    const Time end = std::min(validUntil, confirmedUntil);
    // The caller remembers an id until the assertion expires, so without an end it could never
    // forget this one. The skew added below also needs a real time to start from.
    if (end == Time::max()) return Error("the assertion never expires");

    std::string id = assertion.attribute("ID");
    if (id.empty()) return Error("the assertion has no id");
    Identity identity = TRY(identityOf(assertion));
    // The skew is added because `checkWindow` accepts until then: an end of 10:05 gives 10:07, and
    // the id is remembered just as long.
    return Assertion{std::move(id), after(end, clockSkew), std::move(identity)};
}

Result<Assertion> readResponseElement(xml::Element response, Signature enclosing, const Expectations& expected) {
    if (!response.is(samlp("Response"))) return Error("not a Response");
    const Signature signature = TRY(signatureOver(response, enclosing, expected));
    TRY(checkStatusAndIssuer(response, expected));
    if (const std::string destination = response.attribute("Destination"); !destination.empty()) {
        TRY(checkEqual("destination", destination, expected.consumerUrl));
    }
    // This may be unsigned, and so removed on the way; the assertion has to repeat it.
    const std::string inResponseTo = response.attribute("InResponseTo");
    // An attribute that is present must name the request we sent, so with an empty `requestId`
    // only an answer to no request passes. If "id-1" is taken off the Response, `inResponseTo` is
    // empty, and the assertion's own "id-1" fails against it in `checkConfirmations`.
    if (!inResponseTo.empty()) TRY(checkEqual("InResponseTo", inResponseTo, expected.requestId));

    const auto plain = response.children(saml("Assertion"));
    const auto encrypted = response.children(saml("EncryptedAssertion"));
    // Both kinds are counted together, so one plain and one encrypted assertion are refused as
    // well.
    if (plain.size() + encrypted.size() != 1) return Error("the answer does not hold exactly one assertion");
    if (encrypted.empty()) return readAssertion(plain.front(), signature, inResponseTo, expected);
    // A signature on the Response covers the encrypted element, so it also vouches for what comes
    // out of it. `decrypted` stays in scope while its element is read.
    const Decrypted decrypted = TRY(decrypt(encrypted.front(), expected.decryptionKey).wrap("EncryptedAssertion"));
    return readAssertion(decrypted.element, signature, inResponseTo, expected);
}

}  // namespace

Result<Assertion> readResponse(std::string_view text, const Expectations& expected) {
    const xml::Document document = TRY(parseMessage(text));
    return readResponseElement(document.root(), Signature::absent, expected);
}

Result<Assertion> readArtifactResponse(std::string_view text, std::string_view resolveId,
                                       const Expectations& expected) {
    const xml::Document document = TRY(parseMessage(text));
    const xml::Element message = document.root().child(soap("Body")).child(samlp("ArtifactResponse"));
    if (!message) return Error("not an ArtifactResponse");
    const Signature signature = TRY(signatureOver(message, Signature::absent, expected));
    TRY(checkStatusAndIssuer(message, expected));
    // This compares with the id of our resolve request; the Response inside is compared with the
    // sign-in's `requestId`.
    TRY(checkEqual("InResponseTo", message.attribute("InResponseTo"), resolveId));

    const xml::Element response = message.child(samlp("Response"));
    if (!response) return Error("the provider does not know the artifact");
    return readResponseElement(response, signature, expected);
}

}  // namespace orvane::sso
