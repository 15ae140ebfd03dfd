/*
 * Holds loose JSON as one variant, filled by readJson and written back by writeTo, both of which
 * descend into arrays and objects through the generic read and write. Numbers are kept as text and
 * converted on each request. A lookup of the wrong kind or of a missing name gives a shared empty
 * value, so value["a"]["b"] can be chained without checks.
 */
#include "json/value.h"

#include "base/text.h"

namespace orvane::json {

std::optional<bool> Value::boolean() const {
    const auto* held = std::get_if<bool>(&data_);
    return held != nullptr ? std::optional(*held) : std::nullopt;
}

std::optional<double> Value::number() const {
    const auto* held = std::get_if<Number>(&data_);
    return held != nullptr ? parseNumber(held->text) : std::nullopt;
}

std::optional<int64_t> Value::integer() const {
    const auto* held = std::get_if<Number>(&data_);
    return held != nullptr ? parseInteger(held->text) : std::nullopt;
}

const std::string& Value::text() const {
    // Static because the caller gets a reference, which must outlive this call.
    static const std::string none;
    return string() != nullptr ? *string() : none;
}

const Array& Value::elements() const {
    static const Array none;
    return array() != nullptr ? *array() : none;
}

const Value& Value::operator[](std::string_view name) const {
    static const Value none;
    if (object() == nullptr) return none;
    const auto member = object()->find(name);
    return member != object()->end() ? member->second : none;
}

bool Value::operator==(const Value& other) const { return data_ == other.data_; }

void Value::writeTo(std::string& out) const {
    std::visit(
        [&]<class T>(const T& held) {
            if constexpr (std::same_as<T, std::monostate>) {
                write(out, nullptr);
            } else if constexpr (std::same_as<T, Number>) {
                // Goes out unparsed, so 1.50 stays 1.50 and digits beyond the precision of a
                // double survive.
                out += held.text;
            } else {
                write(out, held);
            }
        },
        data_);
}

// The reader's depth limit bounds this recursion.
void readJson(Decoder& decoder, Value& value) {
    Reader& reader = decoder.reader;
    switch (reader.peek()) {
        case Kind::boolean: value.data_ = reader.readBoolean(); break;
        case Kind::number: value.data_ = Value::Number{std::string(reader.readNumber())}; break;
        case Kind::string: value.data_ = reader.readString(); break;
        // emplace drops whatever the value held and puts an empty container there, so the elements
        // are read straight into their place.
        case Kind::array: decoder.read(value.data_.emplace<Array>()); break;
        case Kind::object: decoder.read(value.data_.emplace<Object>()); break;
        case Kind::null:
        // After a syntax error skipValue takes nothing and the value ends as null; the error
        // itself stays in the reader.
        case Kind::invalid: reader.skipValue(); value.data_ = std::monostate();
    }
}

Result<Value> parse(std::string_view text) { return decode<Value>(text); }

}  // namespace orvane::json
