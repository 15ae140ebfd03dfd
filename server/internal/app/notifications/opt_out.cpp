/*
 * Stops mail for people who act from outside the app: a page opened with a token, and signed
 * reports posted by the mail provider. One handler serves the page's GET and POST; it turns the
 * token into a user first, then either asks for confirmation or sets that account's level to none.
 * The report handler checks configuration, size, signature and shape, in that order, before it
 * stores a suppression. Neither looks up a session, so the token or the signature is what vouches
 * for the request.
 */
#include "app/notifications/opt_out.h"

#include <kainjow/mustache.hpp>

#include "app/core/routes.h"
#include "app/notifications/embedded.h"
#include "base/encoding.h"
#include "base/log.h"
#include "http/form.h"
#include "notify/comment_settings.h"
#include "notify/reports.h"
#include "notify/unsubscribe.h"

namespace orvane::app {
namespace {

namespace mustache = kainjow::mustache;

constexpr size_t maxFormSize = 64 * KiB;
// Counted in bytes, so 262144; a body that can't be read within it is answered with 413.
constexpr size_t maxReportSize = 256 * KiB;

struct UnsubscribePage {
    std::string title;
    std::string text;
    std::string token;  ///< With one, the page asks to confirm.
};

/// Its own for each page, since rendering keeps an error in the layout.
mustache::mustache unsubscribeLayout() {
    return mustache::mustache{std::string(notifications::embedded::unsubscribe_html)};
}

void sendPage(http::Response& response, int status, const UnsubscribePage& page) {
    mustache::mustache layout = unsubscribeLayout();
    // `ask` follows from the token, so a page can't ask for confirmation without a token to send
    // back. The refusal and the final page leave `token` empty and get `ask` = false.
    const mustache::data values = mustache::object{
        {"title", page.title}, {"text", page.text}, {"token", page.token}, {"ask", !page.token.empty()}};
    std::string html = layout.render(values);
    // Read only after `render`, which is what sets the error. The page is still sent with whatever
    // was rendered.
    if (!layout.error_message().empty()) log::warn("unsubscribe page", {{"err", layout.error_message()}});
    response.headers.set("Referrer-Policy", "no-referrer");  // The page's address holds the token.
    response.send(status, "text/html; charset=utf-8", std::move(html));
}

std::string tokenOf(http::Request& request) {
    // The address comes first, so a POST that carries `t` there never has its body read. A form
    // that can't be read counts as an empty one, and the result is then the same as for a missing
    // token.
    std::string token = request.query().get("t");
    if (!token.empty() || request.method != "POST") return token;
    return http::readForm(request, maxFormSize).value_or(Query()).get("t");
}

/// Only a POST changes anything, since mail scanners open every link.
void handleUnsubscribe(Server& server, http::Request& request, http::Response& response) {
    const std::string token = tokenOf(request);
    // Resolved before the method is looked at, so a GET with a bad token gets the 400 page and not
    // a question that its POST couldn't carry out.
    const auto userId = notify::unsubscribeUser(server.cfg, token);
    if (!userId) {
        return sendPage(
            response, 400,
            {.title = "This link doesn’t work", .text = "You can change what you get from the bell in Orvane."});
    }
    if (request.method != "POST") {
        return sendPage(response, 200,
                        {.title = "Stop emails about comments?",
                         .text = "You’ll still see comments under the bell in Orvane.",
                         .token = token});
    }
    // Writes a fixed level and not a toggle, so sending the form twice asks for the same end
    // state.
    if (const auto stored = notify::setAccountLevel(server.db(request.ctx), *userId, notify::Level::none); !stored) {
        log::error("unsubscribe", {{"err", stored.error()}});
        return response.fail(500, "Something went wrong. Try again.");
    }
    sendPage(response, 200,
             {.title = "You’re unsubscribed",
              .text = "You won’t get emails about comments any more. You’ll still see them under the bell in Orvane, "
                      "and you can turn emails back on there."});
}

void handleProviderReport(Server& server, http::Request& request, http::Response& response) {
    const std::string& secret = server.cfg.emailWebhookSecret;
    // Without a secret no signature can be checked, so the route answers as if it didn't exist.
    if (secret.empty()) return response.notFound();
    const auto body = request.readBody(maxReportSize);
    if (!body) return response.fail(413, "too large");
    // The signature is checked against the body as received; `suppressionsIn` parses it only after
    // that check has passed.
    const notify::SignedReport report{.id = request.headers.get("svix-id"),
                                      .timestamp = request.headers.get("svix-timestamp"),
                                      .signatures = request.headers.get("svix-signature"),
                                      .body = *body};
    if (!notify::validReport(secret, report, server.clock.now())) return response.fail(401, "bad signature");
    const auto suppressions = notify::suppressionsIn(*body);
    if (!suppressions) return response.fail(400, "bad report");

    // Stops at the first failure: with three suppressions and an error on the second, the third
    // isn't tried and the answer is 500. The 204 below therefore means that each one was stored,
    // or that the report held none.
    for (const notify::Suppression& suppression : *suppressions) {
        if (const auto stored = notify::suppress(server.db(request.ctx), suppression); !stored) {
            log::error("email report", {{"err", stored.error()}});
            return response.fail(500, "try again");
        }
    }
    response.status = 204;
}

}  // namespace

void registerOptOut(Server& server) {
    INVARIANT(unsubscribeLayout().is_valid());  // A broken layout stops the server as it starts.
    route(server, "GET /api/notifications/unsubscribe", handleUnsubscribe);
    route(server, "POST /api/notifications/unsubscribe", handleUnsubscribe);
    route(server, "POST /api/notifications/provider-report", handleProviderReport);
}

}  // namespace orvane::app
