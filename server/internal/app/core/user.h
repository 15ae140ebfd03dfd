#pragma once

#include <string>

#include "json/record.h"

namespace orvane::app {

/// The signed-in person, as handlers and clients see them.
struct User {
    std::string id;
    std::string email;
    std::string name;
    std::string avatarUrl;
    bool emailVerified = false;

    static constexpr std::string_view omitEmpty[] = {"avatarUrl"};
};
BOOST_DESCRIBE_STRUCT(User, (), (id, email, name, avatarUrl, emailVerified))

/// What others see the person as: their name, or their address when they have none.
inline std::string displayName(const User& user) { return user.name.empty() ? user.email : user.name; }

}  // namespace orvane::app
