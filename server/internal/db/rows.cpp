/*
 * Turns the text that PostgreSQL returns into C++ values. A cursor says which row and column to
 * read; the `convert` overloads parse that cell and return false when it does not fit the target,
 * and `check` turns what the cursor has recorded into an error.
 */
#include "db/rows.h"

#include <fmt/core.h>
#include <libpq-fe.h>

#include "base/encoding.h"
#include "base/text.h"

namespace orvane::db {
namespace {

constexpr Oid byteaType = 17;

// On failure the target keeps its old value.
template <class Parsed, class T>
bool store(Parsed parsed, T& target) {
    if (!parsed) return false;
    target = *std::move(parsed);
    return true;
}

}  // namespace

Rows::Rows(pg_result* result) : result_(result, PQclear) {}

int Rows::size() const { return PQntuples(result_.get()); }
// Commands that report no count give an empty text here, hence 0.
int64_t Rows::affected() const { return parseInteger(PQcmdTuples(result_.get())).value_or(0); }
// "INSERT 0 1" gives "INSERT".
std::string_view Rows::command() const { return splitOnce(PQcmdStatus(result_.get()), " ").before; }

// Points into the result, so it is valid only as long as that is. A null reads as empty; `isNull`
// tells the two apart.
std::string_view Rows::view(int row, int column) const {
    return {PQgetvalue(result_.get(), row, column), static_cast<size_t>(PQgetlength(result_.get(), row, column))};
}

bool Rows::isNull(const Cursor& cursor) const {
    // A column past the last counts as null and is never asked of libpq; `check` reports the
    // mismatch.
    return cursor.column >= PQnfields(result_.get()) || PQgetisnull(result_.get(), cursor.row, cursor.column) != 0;
}

Result<> Rows::check(const Cursor& cursor) const {
    // Expects the cursor to have moved past every field: with three columns and four fields the
    // error says "the row has 3 columns, not 4".
    if (const int columns = PQnfields(result_.get()); columns != cursor.column) {
        return Error(fmt::format("the row has {} columns, not {}", columns, cursor.column));
    }
    if (cursor.firstBadColumn < 0) return {};
    return Error(fmt::format("column {} does not fit its field", PQfname(result_.get(), cursor.firstBadColumn)));
}

bool Rows::convert(const Cursor& cursor, std::string& target) const {
    const std::string_view text = view(cursor.row, cursor.column);
    // bytea arrives as hex: "\x4f4b" becomes the two bytes "OK".
    if (PQftype(result_.get(), cursor.column) == byteaType) return store(decodeHex(withoutPrefix(text, "\\x")), target);
    target = text;
    return true;
}

bool Rows::convert(const Cursor& cursor, json::Raw& target) const { return convert(cursor, target.text); }

bool Rows::convert(const Cursor& cursor, bool& target) const {
    const std::string_view text = view(cursor.row, cursor.column);
    target = text == "t";
    return target || text == "f";
}

bool Rows::convert(const Cursor& cursor, int& target) const {
    int64_t wide = 0;
    // 3000000000 parses as 64 bits but is refused here instead of being cut.
    if (!convert(cursor, wide) || !std::in_range<int>(wide)) return false;
    target = static_cast<int>(wide);
    return true;
}

bool Rows::convert(const Cursor& cursor, int64_t& target) const {
    return store(parseInteger(view(cursor.row, cursor.column)), target);
}

bool Rows::convert(const Cursor& cursor, double& target) const {
    return store(parseNumber(view(cursor.row, cursor.column)), target);
}

bool Rows::convert(const Cursor& cursor, Time& target) const {
    // Every connection is set to ISO dates in UTC: "2024-05-06 07:08:09.12+00".
    return store(parseRfc3339(replaceAll(view(cursor.row, cursor.column), " ", "T") + ":00"), target);
}

// Parses a one-dimensional array and appends its elements to the target: {a,"b,c"} gives "a" and
// "b,c", since a comma inside quotes does not separate.
bool Rows::convert(const Cursor& cursor, std::vector<std::string>& target) const {
    const std::string_view text = view(cursor.row, cursor.column);
    if (!text.starts_with('{') || !text.ends_with('}')) return false;
    // "{}" has no elements, while anything longer has at least one, even the empty string in {""}.
    if (text.size() > 2) target.emplace_back();
    bool quoted = false;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == ',' && !quoted) {
            target.emplace_back();
        } else {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // quoted part.
            target.back() += text[i] == '\\' ? text[++i] : text[i];
        }
    }
    return true;
}

}  // namespace orvane::db
