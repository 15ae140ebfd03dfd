#pragma once

#include <cstddef>
#include <vector>

namespace orvane::docops {

/// A list to decode outside input into. It keeps one item more than `limit`: enough to show that the limit
/// was passed, while millions of tiny items cost no memory.
template <class Item, size_t limit>
struct CappedList : std::vector<Item> {
    bool overflowed() const { return this->size() > limit; }

    Item& emplace_back() {
        if (overflowed()) this->pop_back();
        return std::vector<Item>::emplace_back();
    }
};

}  // namespace orvane::docops
