/*
 * Serves a page around YouTube's player for the video that the query names. The handler checks the
 * id, builds the player's address with the origin of the embedding page, and fills it into an
 * embedded template.
 */
#include <fmt/core.h>
#include <re2/re2.h>

#include "app/core/routes.h"
#include "app/sites/content.h"
#include "app/sites/embedded.h"
#include "app/sites/handlers.h"
#include "base/text.h"

namespace orvane::app {
namespace {

std::string embeddingOrigin(const config::Config& cfg, const http::Request& request) {
    if (request.host.empty()) return cfg.publicUrl;
    return (equalAsciiFold(request.headers.get("X-Forwarded-Proto"), "https") ? "https://" : "http://") + request.host;
}

/// The page's policy comes from `securityHeaders`, which also gives it to every refusal on this path.
void handleYouTubeEmbed(Server& server, http::Request& request, http::Response& response) {
    // The id goes into the address unescaped, so the full match matters: it keeps out "/", "?" and
    // "&".
    static const RE2 youTubeIDPattern(R"([\w-]{11})");
    const Query query = request.query();
    const std::string video = query.get("v");
    if (!RE2::FullMatch(video, youTubeIDPattern)) return response.fail(400, "A YouTube video id is required.");

    const std::string origin = embeddingOrigin(server.cfg, request);
    Query parameters{{"enablejsapi", "1"}, {"modestbranding", "1"},    {"origin", origin}, {"playsinline", "1"},
                     {"rel", "0"},         {"widget_referrer", origin}};
    if (query.get("autoplay") == "1") parameters.add("autoplay", "1");
    const std::string player = fmt::format("https://www.youtube.com/embed/{}?{}", video, parameters.encode());

    response.headers.set("Cache-Control", "public, max-age=300");
    // The encoded parameters are joined by "&", so the address needs HTML escaping before it
    // enters the template.
    response.send(200, htmlType, replaceAll(sites::embedded::pages_youtube_html, "__PLAYER__", escapeHtml(player)));
}

}  // namespace

void registerYouTubeEmbed(Server& server) { route(server, "GET /embed/youtube", handleYouTubeEmbed); }

}  // namespace orvane::app
