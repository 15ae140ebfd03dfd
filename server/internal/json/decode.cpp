/*
 * Checks and fills typed values in one forward pass. When `expect` refuses a value it has already
 * skipped it, so the reader stands at the next one and decoding goes on. The first fault stays in
 * `fault_`, worded with the field name in `member_`, and `finish` must be called last to learn of
 * it.
 */
#include "json/decode.h"

#include <fmt/core.h>

#include "base/text.h"

namespace orvane::json {
namespace {

std::string_view describe(Kind kind) {
    switch (kind) {
        case Kind::boolean: return "true or false";
        case Kind::number: return "a number";
        case Kind::string: return "a string";
        case Kind::array: return "a list";
        default: return "an object";
    }
}

}  // namespace

bool Decoder::expect(Kind kind) {
    const Kind found = reader.peek();
    if (found == kind) return true;
    reader.skipValue();
    if (found != Kind::null) mismatch(describe(kind));
    return false;
}

void Decoder::mismatch(std::string_view expected) {
    if (!fault_.empty()) return;
    fault_ = fmt::format("json: {} must be {}", member_.empty() ? "the value" : quote(member_), expected);
}

Result<> Decoder::finish() {
    if (!rules_.ignoreTrailingText) reader.expectEnd();
    // Broken syntax is reported ahead of a misfit.
    TRY(reader.status());
    if (!fault_.empty()) return Error(fault_);
    return {};
}

bool Decoder::makeRoom(size_t size) {
    // The room is shared by the whole text and not given back: with 100 bytes left, an element of
    // 40 leaves 60 for lists and maps at every depth.
    if (size <= rules_.elementRoom) {
        rules_.elementRoom -= size;
        return true;
    }
    reader.skipValue();
    mismatch("shorter");
    return false;
}

void Decoder::readRecord(std::span<const Field> fields, void* record) {
    if (!expect(Kind::object)) return;
    const std::string_view outerMember = member_;
    std::string name;
    for (reader.enterObject(); reader.nextMember(name);) {
        auto field = std::ranges::find(fields, name, &Field::key);
        if (field == fields.end() && !rules_.exactNames) {
            field = std::ranges::find_if(fields, [&](const Field& known) { return equalFold(known.key, name); });
        }
        if (field != fields.end()) {
            // Points at the field's own key, since `name` is overwritten by the next member.
            member_ = field->key;
            field->read(*this, record);
            continue;
        }
        if (rules_.refuseUnknownMembers && fault_.empty()) fault_ = "json: unknown field " + quote(name);
        reader.skipValue();
    }
    // Back to the outer name, so that a later fault in an enclosing list is not blamed on an inner
    // field.
    member_ = outerMember;
}

std::optional<int64_t> Decoder::readInteger(int64_t lowest, uint64_t highest) {
    if (!expect(Kind::number)) return std::nullopt;
    const auto number = parseInteger(reader.readNumber());
    // The upper bound is unsigned; a plain comparison would turn -1 into a huge number and reject
    // it.
    if (number && *number >= lowest && std::cmp_less_equal(*number, highest)) return number;
    mismatch("a whole number in range");
    return std::nullopt;
}

void Decoder::readDouble(double& target) {
    if (!expect(Kind::number)) return;
    const auto number = parseNumber(reader.readNumber());
    if (!number) return mismatch("a number in range");
    target = *number;
}

void Decoder::readTime(Time& target) {
    if (!expect(Kind::string)) return;
    const auto time = parseRfc3339(reader.readString());
    if (!time) return mismatch("an RFC 3339 time");
    target = *time;
}

}  // namespace orvane::json
