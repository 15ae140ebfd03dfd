#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/encode.h"

struct pg_result;

namespace orvane::db {

/// What a statement answered.
///
/// A row is read as one value, or by position into a tuple or a record (see "json/record.h"), whose
/// members may be records again. A value is a text (also uuid and bytea), an integer, a double, a boolean,
/// a `Time`, a `json::Raw`, a vector of texts, or an optional of these for a column that may be null.
class Rows {
public:
    /// Takes ownership.
    explicit Rows(pg_result* result);

    int size() const;
    /// How many rows the statement changed.
    int64_t affected() const;
    /// The first word of the command's answer, such as "COMMIT".
    std::string_view command() const;
    /// A column exactly as it came, without a copy; valid as long as the rows.
    std::string_view view(int row, int column) const;

    template <class T>
    Result<T> get(int row) const {
        T value{};
        Cursor cursor{.row = row};
        read(cursor, value);
        TRY(check(cursor));
        return value;
    }

private:
    struct Cursor {
        int row = 0;
        int column = 0;
        int firstBadColumn = -1;
    };

    template <class T>
    void read(Cursor& cursor, T& target) const {
        if constexpr (json::Record<T>) {
            boost::mp11::mp_for_each<json::MembersOf<T>>([&](auto member) { read(cursor, target.*member.pointer); });
        } else if constexpr (requires { std::tuple_size<T>::value; }) {
            std::apply([&](auto&... members) { (read(cursor, members), ...); }, target);
        } else if constexpr (json::detail::isOptional<T>) {
            isNull(cursor) ? void(++cursor.column) : read(cursor, target.emplace());
        } else {
            const bool fits = !isNull(cursor) && convert(cursor, target);
            if (!fits && cursor.firstBadColumn < 0) cursor.firstBadColumn = cursor.column;
            ++cursor.column;
        }
    }

    bool isNull(const Cursor& cursor) const;
    bool convert(const Cursor& cursor, std::string& target) const;
    bool convert(const Cursor& cursor, json::Raw& target) const;
    bool convert(const Cursor& cursor, bool& target) const;
    bool convert(const Cursor& cursor, int& target) const;
    bool convert(const Cursor& cursor, int64_t& target) const;
    bool convert(const Cursor& cursor, double& target) const;
    bool convert(const Cursor& cursor, Time& target) const;
    bool convert(const Cursor& cursor, std::vector<std::string>& target) const;
    Result<> check(const Cursor& cursor) const;

    std::unique_ptr<pg_result, void (*)(pg_result*)> result_;
};

}  // namespace orvane::db
