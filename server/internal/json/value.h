#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/decode.h"
#include "json/encode.h"

namespace orvane::json {

class Value;
using Array = std::vector<Value>;
/// Written with its members in the byte order of their names.
using Object = std::map<std::string, Value, std::less<>>;

namespace detail {
template <class T>
concept Encodable = std::is_arithmetic_v<T> || std::same_as<T, Time> || std::same_as<T, Slice> || Record<T> ||
                    isOptional<T> || std::ranges::range<T> || std::is_enum_v<T>;
}  // namespace detail

/// JSON whose shape is not a record's: for building replies, and for looking into loose answers.
///
/// A record, or a container other than `Array` and `Object`, is encoded at once and held as `Raw`, which
/// is written unchanged and cannot be looked into.
class Value {
public:
    // NOLINTBEGIN(google-explicit-constructor)
    Value() = default;
    Value(std::nullptr_t) {}
    Value(const char* text) : data_(std::string(text)) {}
    Value(std::string text) : data_(std::move(text)) {}
    Value(Array elements) : data_(std::move(elements)) {}
    Value(Object members) : data_(std::move(members)) {}
    Value(Raw raw) : data_(std::move(raw)) {}

    template <detail::Encodable T>
        requires(!std::same_as<T, Array> && !std::same_as<T, Object>)
    Value(const T& value) {
        if constexpr (std::same_as<T, bool>) {
            data_ = value;
        } else if constexpr (std::is_arithmetic_v<T>) {
            data_ = Number{encode(value)};
        } else if constexpr (std::convertible_to<const T&, std::string_view>) {
            data_ = std::string(std::string_view(value));
        } else if constexpr (detail::isOptional<T>) {
            if (value) *this = Value(*value);
        } else {
            data_ = Raw{encode(value)};
        }
    }
    // NOLINTEND(google-explicit-constructor)

    bool isNull() const { return std::holds_alternative<std::monostate>(data_); }

    /// Each is none, or null, when the value is of another kind.
    std::optional<bool> boolean() const;
    std::optional<double> number() const;
    /// Only a number written without fraction or exponent.
    std::optional<int64_t> integer() const;
    const std::string* string() const { return std::get_if<std::string>(&data_); }
    const Array* array() const { return std::get_if<Array>(&data_); }
    Array* array() { return std::get_if<Array>(&data_); }
    const Object* object() const { return std::get_if<Object>(&data_); }
    Object* object() { return std::get_if<Object>(&data_); }

    /// The string; empty for any other kind.
    const std::string& text() const;
    /// The elements; empty for any other kind.
    const Array& elements() const;
    /// The member of that name; null when there is none or this is no object.
    const Value& operator[](std::string_view name) const;

    /// Numbers and raw values are compared as written.
    bool operator==(const Value& other) const;

    template <std::same_as<Value> Exactly>
    friend void writeJson(std::string& out, const Exactly& value) {
        value.writeTo(out);
    }
    friend void readJson(Decoder& decoder, Value& value);

private:
    struct Number {
        std::string text;
        bool operator==(const Number&) const = default;
    };

    void writeTo(std::string& out) const;

    std::variant<std::monostate, bool, Number, std::string, Array, Object, Raw> data_;
};

/// Reads exactly one value. Numbers stay as they were written.
Result<Value> parse(std::string_view text);

}  // namespace orvane::json
