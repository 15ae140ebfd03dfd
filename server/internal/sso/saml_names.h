#pragma once

#include <string_view>

#include "xml/document.h"

/// The element names of SAML and of the standards beneath it, by their customary prefixes.
namespace orvane::sso {

constexpr xml::Name saml(std::string_view local) { return {"urn:oasis:names:tc:SAML:2.0:assertion", local}; }
constexpr xml::Name samlp(std::string_view local) { return {"urn:oasis:names:tc:SAML:2.0:protocol", local}; }
constexpr xml::Name md(std::string_view local) { return {"urn:oasis:names:tc:SAML:2.0:metadata", local}; }
constexpr xml::Name ds(std::string_view local) { return {"http://www.w3.org/2000/09/xmldsig#", local}; }
constexpr xml::Name xenc(std::string_view local) { return {"http://www.w3.org/2001/04/xmlenc#", local}; }
constexpr xml::Name soap(std::string_view local) { return {"http://schemas.xmlsoap.org/soap/envelope/", local}; }

}  // namespace orvane::sso
