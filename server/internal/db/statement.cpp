/*
 * Builds the texts and array literals that statements are sent with: equal joins share one entry
 * of a set whose nodes never move, so each joined text keeps a single address.
 */
#include "db/statement.h"

#include <mutex>
#include <set>

namespace orvane::db {

Sql Sql::join(std::initializer_list<Sql> pieces) {
    static std::mutex mutex;
    static std::set<std::string> texts;
    std::string whole;
    for (const Sql piece : pieces) whole += piece.text_;

    const std::lock_guard lock(mutex);
    Sql joined;
    joined.text_ = texts.insert(std::move(whole)).first->c_str();
    return joined;
}

void Parameter::appendElement(const Parameter& element) {
    // A size of 1 means that only the opening brace is there, so the first element gets no comma.
    if (value_.size() > 1) value_ += ',';
    // Unquoted, this reads as SQL's null; the text NULL gets quotes below and stays a text.
    if (element.isNull_) {
        value_ += "NULL";
        return;
    }
    value_ += '"';
    for (const char c : element.value_) {
        if (c == '"' || c == '\\') value_ += '\\';
        value_ += c;
    }
    value_ += '"';
}

}  // namespace orvane::db
