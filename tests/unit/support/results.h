#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/result.h"

namespace orvane {

/// The value of a result that the test cannot go on without.
template <class T>
T must(Result<T> result) {
    if (!result) throw std::runtime_error("unexpected failure: " + result.error().text());
    return detail::unwrap(std::move(result));
}

/// The error's text, or "no error".
template <class T>
std::string failureOf(const Result<T>& result) {
    return result ? "no error" : result.error().text();
}

}  // namespace orvane
