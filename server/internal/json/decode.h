#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/text.h"
#include "json/encode.h"
#include "json/reader.h"
#include "json/record.h"

namespace orvane::json {

/// Under any rules a repeated member takes its later value, null leaves a field as it is (but empties
/// an optional), and a value of the wrong kind is a fault.
struct Rules {
    bool refuseUnknownMembers = false;
    bool exactNames = false;          ///< Otherwise a name that has no exact match may match ignoring case.
    bool ignoreTrailingText = false;  ///< Stop after the first value.
    int depthLimit = maxDepth;
    /// The memory for all elements of lists and maps, without what they point to. The three bytes "{}," can
    /// stand for a record of hundreds, so the text's size is no bound.
    size_t elementRoom = std::numeric_limits<size_t>::max();
};

/// For what clients send.
inline constexpr Rules strict{
    .refuseUnknownMembers = true, .ignoreTrailingText = true, .depthLimit = maxRequestDepth, .elementRoom = 64 * MiB};
/// For what peers answer and what we stored.
inline constexpr Rules lenient{};

/// Fills typed values from a `Reader`. After a value that does not fit it reads on, and `finish`
/// reports the first such fault.
class Decoder {
public:
    Decoder(std::string_view text, const Rules& rules) : reader(text, rules.depthLimit), rules_(rules) {}

    template <class T>
    void read(T& target);

    /// Whether a value of `kind` comes next. Anything else is skipped, and noted as a fault unless null.
    bool expect(Kind kind);
    /// Notes that the member being read is not what is `expected` ("a string").
    void mismatch(std::string_view expected);
    Result<> finish();

    Reader reader;

private:
    struct Field {
        std::string_view key;
        void (*read)(Decoder&, void* record);
    };

    template <class T, template <class...> class List, class... Members>
    static constexpr std::array<Field, sizeof...(Members)> fieldsOf(List<Members...> /*members*/) {
        return {Field{keyOf<Members>(), [](Decoder& decoder, void* record) {
                          decoder.read(static_cast<T*>(record)->*Members::pointer);
                      }}...};
    }

    /// Whether an element of `size` bytes may be kept. If not, the next value is skipped and noted as a fault.
    bool makeRoom(size_t size);
    template <class Map>
    void readMap(Map& target);
    template <class List>
    void readList(List& target);
    void readRecord(std::span<const Field> fields, void* record);
    std::optional<int64_t> readInteger(int64_t lowest, uint64_t highest);
    void readDouble(double& target);
    void readTime(Time& target);

    Rules rules_;
    std::string_view member_;
    std::string fault_;
};

template <class T>
void Decoder::read(T& target) {
    if constexpr (requires { readJson(*this, target); }) {
        readJson(*this, target);
    } else if constexpr (std::same_as<T, Raw> || std::same_as<T, Slice>) {
        target.text = reader.skipValue();
    } else if constexpr (std::same_as<T, bool>) {
        if (expect(Kind::boolean)) target = reader.readBoolean();
    } else if constexpr (std::integral<T>) {
        using Limits = std::numeric_limits<T>;
        if (const auto number = readInteger(Limits::min(), Limits::max())) target = static_cast<T>(*number);
    } else if constexpr (std::same_as<T, double>) {
        readDouble(target);
    } else if constexpr (std::same_as<T, std::string>) {
        if (expect(Kind::string)) target = reader.readString();
    } else if constexpr (std::same_as<T, SentText>) {
        if (!expect(Kind::string)) return;
        const size_t repairsBefore = reader.repairs();
        target.text = reader.readString();
        target.repaired = reader.repairs() != repairsBefore;
    } else if constexpr (std::same_as<T, Time>) {
        readTime(target);
    } else if constexpr (detail::isOptional<T>) {
        target.reset();
        reader.peek() == Kind::null ? void(reader.skipValue()) : read(target.emplace());
    } else if constexpr (Record<T>) {
        static constexpr auto fields = fieldsOf<T>(MembersOf<T>());
        readRecord(fields, &target);
    } else if constexpr (requires { typename T::mapped_type; }) {
        readMap(target);
    } else {
        readList(target);
    }
}

template <class Map>
void Decoder::readMap(Map& target) {
    if (!expect(Kind::object)) return;
    target.clear();
    std::string name;
    for (reader.enterObject(); reader.nextMember(name);) {
        if (makeRoom(sizeof(typename Map::value_type))) read(target[name] = typename Map::mapped_type());
    }
}

template <class List>
void Decoder::readList(List& target) {
    if (!expect(Kind::array)) return;
    target.clear();
    for (reader.enterArray(); reader.nextElement();) {
        if (makeRoom(sizeof(typename List::value_type))) read(target.emplace_back());
    }
}

/// Fills `target` from `text`. After a failure it holds whatever did fit.
template <class T>
Result<> decodeInto(std::string_view text, T& target, const Rules& rules = lenient) {
    Decoder decoder(text, rules);
    decoder.read(target);
    return decoder.finish();
}

template <class T>
Result<T> decode(std::string_view text, const Rules& rules = lenient) {
    T target{};
    TRY(decodeInto(text, target, rules));
    return target;
}

}  // namespace orvane::json
