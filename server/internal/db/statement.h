#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "json/encode.h"

namespace orvane::db {

/// The text of one statement. Only constants convert to it, so outside input cannot become SQL. Each is
/// prepared once on every connection that runs it.
class Sql {
public:
    consteval Sql(const char* text) : text_(text) {}  // NOLINT(google-explicit-constructor)

    /// One statement from several constants. Keep the result in a static: the text is never freed.
    static Sql join(std::initializer_list<Sql> pieces);

    /// Lives as long as the process, so its address identifies the statement.
    const char* text() const { return text_; }

private:
    Sql() = default;
    const char* text_ = nullptr;
};

/// Marks a parameter as bytea. The bytes outlive the call.
struct Bytes {
    std::string_view bytes;
};

/// One argument of a statement. PostgreSQL infers its type; write a cast where it cannot.
///
/// Takes text, numbers, booleans, `Bytes`, `Time`, a duration (an interval), `json::Raw` and
/// `json::Slice`, a range of texts or numbers (an array), and an optional of any of them.
class Parameter {
public:
    template <class T>
    explicit Parameter(const T& value) {
        assign(value);
    }

    /// Null for SQL's null; terminated by NUL unless `isBinary`.
    const char* data() const { return isNull_ ? nullptr : value_.c_str(); }
    size_t size() const { return value_.size(); }
    bool isBinary() const { return isBinary_; }
    /// Text holding NUL, which libpq would silently cut short.
    bool isUnsendable() const { return !isBinary_ && value_.contains('\0'); }

private:
    template <class T>
    void assign(const T& value) {
        if constexpr (std::same_as<T, std::nullopt_t>) {
            isNull_ = true;
        } else if constexpr (json::detail::isOptional<T>) {
            value ? assign(*value) : assign(std::nullopt);
        } else if constexpr (std::convertible_to<const T&, std::string_view>) {
            value_ = std::string_view(value);
        } else if constexpr (std::is_arithmetic_v<T> || std::same_as<T, json::Raw> || std::same_as<T, json::Slice>) {
            value_ = json::encode(value);
        } else if constexpr (std::same_as<T, Bytes>) {
            value_ = value.bytes;
            isBinary_ = true;
        } else if constexpr (std::same_as<T, Time>) {
            value_ = formatRfc3339(value);
        } else if constexpr (std::convertible_to<T, Duration>) {
            value_ = std::to_string(Duration(value) / 1us) + " microseconds";
        } else {
            value_ = '{';
            for (const auto& element : value) appendElement(Parameter(element));
            value_ += '}';
        }
    }

    void appendElement(const Parameter& element);

    std::string value_;
    bool isNull_ = false;
    bool isBinary_ = false;
};

}  // namespace orvane::db
