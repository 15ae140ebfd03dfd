#pragma once

#include <concepts>
#include <initializer_list>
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

}  // namespace orvane::log
