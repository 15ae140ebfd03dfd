#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace orvane::http {

/// Chooses a handler by method and path. Filled at start-up, then read by any thread.
///
/// In a pattern such as "GET /site/{slug}/", {name} matches one segment, {name...} the rest of the path
/// and {$} only the end; a pattern ending in "/" matches everything below it. The most specific pattern
/// wins, GET also answers HEAD, and a pattern without a method answers them all.
class Router {
public:
    void add(std::string_view pattern, Handler handler);

    /// Runs the handler, or answers 404, 405, or 301 to the cleaned path or the one with a final slash.
    void operator()(Request& request, Response& response) const;

private:
    struct Segment {
        enum class Kind { literal, name, rest };  // From most to least specific.
        Kind kind;
        std::string text;
    };
    struct Route {
        std::string method;
        std::vector<Segment> segments;
        Handler handler;

        bool matches(const std::vector<std::string_view>& path) const;
        bool allows(std::string_view requestMethod) const;
        /// Whether it matches `path` with nothing left over for a wildcard.
        bool endsWith(const std::vector<std::string_view>& path) const;
    };

    const Route* find(std::string_view method, const std::vector<std::string_view>& path) const;
    void refuse(const std::vector<std::string_view>& path, Response& response) const;

    std::vector<Route> routes_;  ///< The most specific first.
};

}  // namespace orvane::http
