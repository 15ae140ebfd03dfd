#pragma once

#include <concepts>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

/// One key=value line on standard output for each event. Safe from any thread.
/// Never log a query string, token, password or connection string.
namespace orvane::log {

struct Field {
    Field(std::string_view name, std::string_view text) : key(name), value(text) {}
    Field(std::string_view name, const Error& error) : key(name), value(error.text()) {}
    Field(std::string_view name, std::integral auto number) : key(name), value(std::to_string(number)) {}

    std::string_view key;
    std::string value;
};

using Fields = std::initializer_list<Field>;

void info(std::string_view message, Fields fields = {});
void warn(std::string_view message, Fields fields = {});
void error(std::string_view message, Fields fields = {});

/// What the exception being handled says. Call only inside a `catch` block.
std::string currentException();

/// The faults that a repeated pass (a refresh, a sync) found last time, each by what it is about, so that a fault
/// is logged once: when it is found, when its reason changes, and again when it went away and came back. For one
/// pass at a time.
template <class Key = std::string>
class FaultMemory {
public:
    /// Reasons, by key.
    using Faults = std::map<Key, std::string>;

    /// Takes `faults` as those of a whole pass and returns the ones that the previous pass did not have with the
    /// same reason: those to log. A pass that stopped half-way should not be given, or it would forget the rest.
    Faults fresh(Faults faults) {
        Faults found;
        for (const auto& [key, reason] : faults) {
            const auto known = last_.find(key);
            if (known == last_.end() || known->second != reason) found.emplace(key, reason);
        }
        last_ = std::move(faults);
        return found;
    }

private:
    Faults last_;
};

}  // namespace orvane::log
