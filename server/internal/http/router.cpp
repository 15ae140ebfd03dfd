/*
 * Keeps the routes sorted by how specific their segments are, so that the first one that matches a
 * request is the one to run. A request's path is first checked for its clean form, then split at
 * its slashes and compared segment by segment. Only when no route fits both path and method does a
 * second pass over the routes tell 404 from 405.
 */
#include "http/router.h"

#include <algorithm>
#include <set>

#include "base/text.h"

namespace orvane::http {
namespace {

void redirectTo(std::string path, const Request& request, Response& response) {
    if (!request.rawQuery().empty()) path.append("?").append(request.rawQuery());
    response.redirect(301, path);
}

}  // namespace

// "GET /site/{slug}/" becomes the method "GET" and the segments literal "site", name "slug" and a
// rest without a name, which comes from the empty piece after the last slash. "{$}" becomes an
// empty literal, which equals only the empty piece of a path that ends there.
void Router::add(std::string_view pattern, Handler handler) {
    using Kind = Segment::Kind;
    const size_t slash = pattern.find('/');
    INVARIANT(slash != std::string_view::npos);
    Route route{.method = std::string(trim(pattern.substr(0, slash))), .handler = std::move(handler)};
    for (const std::string_view piece : split(pattern.substr(slash + 1), "/")) {
        if (piece == "{$}") {
            route.segments.push_back({Kind::literal, ""});
        } else if (piece.empty() || piece.ends_with("...}")) {
            route.segments.push_back({Kind::rest, std::string(trimEnd(trimStart(piece, "{"), ".}"))});
        } else if (piece.starts_with('{')) {
            route.segments.push_back({Kind::name, std::string(piece.substr(1, piece.size() - 2))});
        } else {
            route.segments.push_back({Kind::literal, std::string(piece)});
        }
    }
    // Compares kinds from the left, so "/a/{x}" goes before "/a/{x...}". Among patterns of the
    // same kinds, the one added first stays first.
    const auto place = std::ranges::upper_bound(routes_, route, [](const Route& left, const Route& right) {
        return std::ranges::lexicographical_compare(left.segments, right.segments, {}, &Segment::kind, &Segment::kind);
    });
    routes_.insert(place, std::move(route));
}

// A rest needs a piece of its own, even an empty one: "/site/" matches the path "/site/" but not
// "/site". A name never takes an empty piece.
bool Router::Route::matches(const std::vector<std::string_view>& path) const {
    if (path.size() < segments.size()) return false;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].kind == Segment::Kind::rest) return true;
        if (segments[i].kind == Segment::Kind::name ? path[i].empty() : path[i] != segments[i].text) return false;
    }
    return path.size() == segments.size();
}

bool Router::Route::allows(std::string_view requestMethod) const {
    return method.empty() || method == requestMethod || (method == "GET" && requestMethod == "HEAD");
}

bool Router::Route::endsWith(const std::vector<std::string_view>& path) const {
    return segments.size() == path.size() && (segments.back().kind != Segment::Kind::rest || path.back().empty());
}

// Path and method are tested together, so "POST /a" does not hide "GET /" from a GET of "/a". The
// pointer leads into `routes_` and holds until the next `add`.
const Router::Route* Router::find(std::string_view method, const std::vector<std::string_view>& path) const {
    const auto route =
        std::ranges::find_if(routes_, [&](const Route& r) { return r.matches(path) && r.allows(method); });
    return route != routes_.end() ? &*route : nullptr;
}

// Called when `find` has failed, so no matching route lacks a method here. With "GET /" present, a
// POST to an unknown path gets 405, not 404.
void Router::refuse(const std::vector<std::string_view>& path, Response& response) const {
    std::set<std::string_view> allowed;
    for (const Route& route : routes_) {
        if (route.matches(path)) allowed.insert(route.method);
    }
    if (allowed.empty()) return response.notFound();
    if (allowed.contains("GET")) allowed.insert("HEAD");
    response.headers.set("Allow", join(allowed, ", "));
    response.fail(405, "Method Not Allowed");
}

void Router::operator()(Request& request, Response& response) const {
    if (std::string clean = cleanPath(request.rawPath()); clean != request.rawPath()) {
        return redirectTo(std::move(clean), request, response);
    }
    // Dot segments that hid behind escapes name nothing, and neither does a path that is not text.
    if (cleanPath(request.path) != request.path || !isValidUtf8(request.path)) return response.notFound();

    const std::string_view whole = std::string_view(request.path).substr(1);
    const auto path = split(whole, "/");
    const Route* route = find(request.method, path);
    // An exact match wins over the redirect. With "/" and "/site/{slug}/", the path "/site/x"
    // first matches "/" with pieces left over; with an empty piece added it fits the second
    // pattern exactly, and is sent to "/site/x/".
    if ((route == nullptr || !route->endsWith(path)) && !path.back().empty()) {
        auto folder = path;
        folder.emplace_back();
        if (const Route* below = find(request.method, folder); below != nullptr && below->endsWith(folder)) {
            return redirectTo(std::string(request.rawPath()) + '/', request, response);
        }
    }
    if (route == nullptr) return refuse(path, response);

    for (size_t i = 0; i < route->segments.size(); ++i) {
        const Segment& segment = route->segments[i];
        if (segment.kind == Segment::Kind::literal) continue;
        // The pieces are views into `request.path`, so a rest can run from its first piece to the
        // end of the path, slashes included: for "/files/{p...}" and "/files/a/b" it is "a/b".
        const std::string_view rest(path[i].data(), whole.data() + whole.size());
        request.pathValues.emplace_back(segment.text, segment.kind == Segment::Kind::rest ? rest : path[i]);
    }
    route->handler(request, response);
}

}  // namespace orvane::http
