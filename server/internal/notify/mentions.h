#pragma once

#include <string>
#include <string_view>

namespace orvane::notify {

/// A comment's text, ready to be searched for many people.
class Mentions {
public:
    explicit Mentions(std::string_view text);

    /// Whether "@" is followed by the person's full name, first name or address, in any case, and then by
    /// neither a letter nor a digit.
    bool includePerson(std::string_view name, std::string_view email) const;

private:
    bool include(std::string_view name) const;

    std::string lowerText_;
};

}  // namespace orvane::notify
