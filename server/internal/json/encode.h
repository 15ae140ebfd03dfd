#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "json/record.h"

namespace orvane::json {

/// Appends a JSON string. "<", ">", "&", U+2028 and U+2029 are escaped, so the text is safe inside HTML
/// and scripts, and invalid UTF-8 becomes U+FFFD.
void writeString(std::string& out, std::string_view text);
/// Appends the shortest text that reads back as `number`; null when it is not finite.
void writeNumber(std::string& out, double number);
/// Appends valid JSON without its white space and with the escapes of `writeString`, otherwise as it is.
void writeCompacted(std::string& out, std::string_view json);

/// Appends `value` as JSON: records in member order, maps in their own order, times in RFC 3339 form,
/// an absent optional as null.
template <class T>
void write(std::string& out, const T& value);

template <class T>
std::string encode(const T& value) {
    std::string out;
    write(out, value);
    return out;
}

namespace detail {

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

template <class T>
consteval bool omitsWhenEmpty(std::string_view key) {
    if constexpr (requires { T::omitEmpty; }) return std::ranges::count(T::omitEmpty, key) > 0;
    return false;
}

template <class T>
bool isEmpty(const T& value) {
    if constexpr (isOptional<T>) {
        return !value;
    } else if constexpr (requires { value.empty(); }) {
        return value.empty();
    } else {
        return value == T{};
    }
}

inline void separate(std::string& out, size_t start) {
    if (out.size() > start) out += ',';
}

template <Record T>
void writeRecord(std::string& out, const T& record) {
    out += '{';
    boost::mp11::mp_for_each<MembersOf<T>>([&, start = out.size()]<class Member>(Member) {
        if constexpr (omitsWhenEmpty<T>(keyOf<Member>())) {
            if (isEmpty(record.*Member::pointer)) return;
        }
        separate(out, start);
        out.append(1, '"').append(keyOf<Member>()).append("\":");
        write(out, record.*Member::pointer);
    });
    out += '}';
}

template <class T>
void writeRange(std::string& out, const T& range) {
    constexpr bool isMap = requires { typename T::mapped_type; };
    out += isMap ? '{' : '[';
    for (const size_t start = out.size(); const auto& item : range) {
        separate(out, start);
        if constexpr (isMap) {
            writeString(out, item.first);
            out += ':';
            write(out, item.second);
        } else {
            write(out, item);
        }
    }
    out += isMap ? '}' : ']';
}

}  // namespace detail

template <class T>
void write(std::string& out, const T& value) {
    if constexpr (requires { writeJson(out, value); }) {
        writeJson(out, value);
    } else if constexpr (std::same_as<T, std::nullptr_t>) {
        out += "null";
    } else if constexpr (std::same_as<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::integral<T>) {
        out += std::to_string(value);
    } else if constexpr (std::floating_point<T>) {
        writeNumber(out, value);
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        writeString(out, value);
    } else if constexpr (std::same_as<T, Raw> || std::same_as<T, Slice>) {
        out += value.empty() ? std::string_view("null") : std::string_view(value.text);
    } else if constexpr (std::same_as<T, Time>) {
        writeString(out, formatRfc3339(value));
    } else if constexpr (detail::isOptional<T>) {
        value ? write(out, *value) : write(out, nullptr);
    } else if constexpr (Record<T>) {
        detail::writeRecord(out, value);
    } else {
        static_assert(std::ranges::range<T>, "this type has no JSON form");
        detail::writeRange(out, value);
    }
}

}  // namespace orvane::json
