#pragma once

#include <algorithm>
#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <string>
#include <string_view>

/// A *record* is a struct described with BOOST_DESCRIBE_STRUCT. Its members' names are its JSON keys,
/// less one trailing underscore (`default_` is "default"); described bases' members count as its own.
/// Members named in `omitEmpty` are not written while they are empty, zero, false or absent:
///
///     struct User {
///         std::string id, avatarUrl;
///         static constexpr std::string_view omitEmpty[] = {"avatarUrl"};
///     };
///     BOOST_DESCRIBE_STRUCT(User, (), (id, avatarUrl))
///
/// A type with a form of its own declares `readJson(Decoder&, T&)` and `writeJson(std::string&, const T&)`
/// in its namespace instead.
namespace orvane::json {

/// One complete JSON value, read and written exactly as it stands. Empty text means "absent", and is
/// written as null; a null that was read is the text "null".
struct Raw {
    std::string text;
    bool empty() const { return text.empty(); }
    bool operator==(const Raw&) const = default;
};

/// Like `Raw`, but a view into the text that was decoded, and valid only as long as that text.
struct Slice {
    std::string_view text;
    bool empty() const { return text.empty(); }
};

template <class T>
concept Record = boost::describe::has_describe_members<T>::value;

template <Record T>
using MembersOf = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;

template <class Member>
consteval std::string_view keyOf() {
    const std::string_view name = Member::name;
    return name.substr(0, name.size() - (name.ends_with('_') ? 1 : 0));
}

}  // namespace orvane::json
