#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "base/encoding.h"

namespace orvane {

/// Input that is mostly one piece over and over.
struct Repetition {
    std::string_view opening, unit, closing;

    std::string ofSize(size_t size) const {
        std::string text(opening);
        while (text.size() < size) text += unit;
        return text.append(closing);
    }
};

/// Reads `size` bytes and a sixteenth of that. A quadratic reader takes 256 times as long for the first, and
/// processor time tells that from 16 times on a machine of any speed and load.
inline void expectLinearTime(const Repetition& input, size_t size, const std::function<void(std::string_view)>& read) {
    const auto secondsFor = [&](const std::string& text) {
        const std::clock_t start = std::clock();
        read(text);
        return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    };
    const double small = secondsFor(input.ofSize(size / 16));
    EXPECT_LT(secondsFor(input.ofSize(size)), 64 * small + 0.5) << input.opening << input.unit;
}

}  // namespace orvane
