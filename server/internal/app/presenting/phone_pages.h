#pragma once

#include <string>
#include <string_view>

#include "app/core/routes.h"

/// What the audience's page and the remote's page have in common.
namespace orvane::app {

struct StartRequest {
    std::string title;
};
BOOST_DESCRIBE_STRUCT(StartRequest, (), (title))

struct SessionRequest {
    std::string sessionId;
};
BOOST_DESCRIBE_STRUCT(SessionRequest, (), (sessionId))

/// Files that are built into the program.
struct PhonePage {
    std::string_view html, script, style;
};

/// Serves the page at `path`, with "app.js" and "app.css" below it.
void mountPhonePage(Server& server, std::string_view path, const PhonePage& page);

inline constexpr ErrorKind errInvalidPhoneRequest{"Invalid request.", "INVALID_ARGUMENT"};

/// Whether `text` can be the id that a phone made up for itself.
bool isClientId(std::string_view text);

/// Reads a body whose member `clientId` names the phone, or refuses it with `errInvalidPhoneRequest`.
template <class Body, class Base>
Result<Body> readPhoneRequest(http::Request& request, size_t limit, std::string Base::* clientId) {
    auto body = readJSON<Body>(request, limit);
    if (!body || !isClientId((*body).*clientId)) return errInvalidPhoneRequest;
    return body;
}

}  // namespace orvane::app
