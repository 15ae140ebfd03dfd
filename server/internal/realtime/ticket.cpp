/*
 * Makes and checks the signed texts that carry a person's identity. Both sign overloads fill a
 * Claims and end in signClaims, which joins the base64url JSON and its HMAC with a dot. Both
 * verifying functions go through verify, which splits the text again and checks the signature,
 * then the contents and the expiry.
 */
#include "realtime/ticket.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "json/decode.h"

namespace orvane::realtime {
namespace {

/// Both kinds of ticket as they travel; a connect ticket has only the user and the expiry.
struct Claims {
    std::string u;
    std::optional<std::string> d, v, n, m;
    std::string a;
    int64_t e = 0;

    static constexpr std::string_view omitEmpty[] = {"d", "v", "n", "m", "a"};
};
BOOST_DESCRIBE_STRUCT(Claims, (), (u, d, v, n, m, a, e))

/// The prefix keeps these signatures apart from others made with the same secret.
std::string mac(std::string_view secret, std::string_view text) {
    return encodeBase64(hmacSha256(secret, std::string("realtime:").append(text)), Base64::url);
}

std::string signClaims(std::string_view secret, const Claims& claims) {
    const std::string body = encodeBase64(json::encode(claims), Base64::url);
    return body + '.' + mac(secret, body);
}

Result<Claims> verify(std::string_view secret, std::string_view text, Time now) {
    const Halves halves = splitOnce(text, ".");
    // The signature covers the body in its encoded form, so it is compared before anything is
    // decoded, and unsigned text never reaches the JSON parser.
    if (!constantTimeEqual(halves.after, mac(secret, halves.before))) return errBadTicket;
    auto claims = json::decode<Claims>(decodeBase64(halves.before, Base64::url).value_or(""));
    // The expiry is inclusive: with e = 100 a ticket still passes during second 100 and fails at
    // 101.
    if (!claims || claims->u.empty() || claims->e < unixSeconds(now)) return errBadTicket;
    return claims;
}

}  // namespace

std::string sign(std::string_view secret, const ConnectTicket& ticket) {
    return signClaims(secret, {.u = ticket.userId, .e = ticket.exp});
}

std::string sign(std::string_view secret, const RoomTicket& ticket) {
    // Filled by position, so the order here must stay that of the members of Claims.
    return signClaims(
        secret, {ticket.userId, ticket.designId, ticket.via, ticket.name, ticket.email, ticket.avatarUrl, ticket.exp});
}

Result<ConnectTicket> verifyConnect(std::string_view secret, std::string_view text, Time now) {
    const Claims claims = TRY(verify(secret, text, now));
    return ConnectTicket{claims.u, claims.e};
}

Result<RoomTicket> verifyRoom(std::string_view secret, std::string_view text, Time now) {
    const Claims claims = TRY(verify(secret, text, now));
    // A connect ticket carries no `d`, so it cannot enter a room.
    if (!claims.d || claims.d->empty()) return errBadTicket;
    return RoomTicket{claims.u, *claims.d, claims.v.value_or(""), claims.n.value_or(""), claims.m.value_or(""),
                      claims.a, claims.e};
}

std::string publishToken(std::string_view secret) { return mac(secret, "publish"); }

}  // namespace orvane::realtime
