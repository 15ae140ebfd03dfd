#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace orvane::http {

/// Header lines in order. Names are compared without regard to case; views last until the next change.
class Headers {
public:
    struct Line {
        Line(std::string_view lineName, std::string_view lineValue) : name(lineName), value(lineValue) {}
        std::string name;
        std::string value;
    };

    Headers() = default;
    Headers(std::initializer_list<Line> lines) : lines_(lines) {}

    /// The first value; empty when there is none.
    std::string_view get(std::string_view name) const;
    std::vector<std::string_view> getAll(std::string_view name) const;
    bool has(std::string_view name) const;
    /// Whether `token` is in the comma-separated values of `name`, ignoring case.
    bool hasToken(std::string_view name, std::string_view token) const;

    void add(std::string_view name, std::string_view value) { lines_.emplace_back(name, value); }
    /// Replaces every earlier value.
    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    /// Whether every name is a token and no value holds CR, LF or NUL. Nothing else is ever sent.
    bool isSafe() const;

    auto begin() const { return lines_.begin(); }
    auto end() const { return lines_.end(); }

private:
    std::vector<Line> lines_;
};

/// Whether `text` can be a method or a header's name.
bool isToken(std::string_view text);

/// The lower-case type of a "Content-Type" value, without its parameters.
std::string mediaType(std::string_view contentType);
/// A parameter of a header value such as `form-data; name="file"`; empty when it is missing.
std::string headerParameter(std::string_view value, std::string_view name);

enum class SameSite { lax, strict, none };

/// Always HttpOnly: no script of ours reads a cookie.
struct Cookie {
    std::string name;
    std::string value;
    std::string path = "/";
    std::optional<std::chrono::seconds> maxAge;  ///< Zero deletes the cookie; none lasts for the session.
    bool secure = false;
    SameSite sameSite = SameSite::lax;

    /// The value of its "Set-Cookie" line.
    std::string text() const;
};

}  // namespace orvane::http
