#pragma once

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::docops {

/// The pages of a document, or the objects of a page: a list in which finding, inserting and removing by
/// id take constant time. Ids need not be unique; an id names the first item that has it, and an empty id
/// names nothing. The index is built on first use, so a list that no op touches never pays for it.
///
/// The items lie side by side in one array, and their order is kept apart from them, in links of a few bytes: no
/// item is a block of memory of its own, and walking a large list that ops have shuffled never waits for one
/// item's memory to find the next. A pointer to an item holds until the list next changes. For one thread.
template <class Item>
class IdList {
public:
    IdList() = default;
    /// The index knows the list that holds it, so a list that is moved builds its index again on its next use.
    IdList(IdList&& other) noexcept { *this = std::move(other); }
    IdList& operator=(IdList&& other) noexcept {
        if (this == &other) return *this;
        entries_ = std::exchange(other.entries_, {});
        links_ = std::exchange(other.links_, {});
        free_ = std::exchange(other.free_, {});
        first_ = std::exchange(other.first_, none);
        last_ = std::exchange(other.last_, none);
        size_ = std::exchange(other.size_, 0);
        index_.reset();
        other.index_.reset();
        return *this;
    }

    size_t size() const { return size_; }

    template <class Visit>
    void forEach(Visit visit) const {
        for (Slot slot = first_; slot != none; slot = links_[slot].next) visit(entries_[slot].item);
    }

    /// Adds an item at the end, whatever ids there are already.
    void append(std::string id, Item item) {
        linkBefore(add(std::move(id), std::move(item)), none);
        index_.reset();
    }

    /// Null when no item has the id.
    Item* find(std::string_view id) {
        const Slot slot = slotOf(id);
        return slot == none ? nullptr : &entries_[slot].item;
    }

    /// Replaces the item that has the id, in its place. A new one goes behind the item that `after` names, to
    /// the end when it names none, and to the front when there is no `after`.
    void put(const std::string& id, Item item, const std::optional<std::string>& after) {
        if (Item* existing = find(id)) {
            *existing = std::move(item);
            return;
        }
        Slot before = first_;
        if (after) {
            const Slot anchor = slotOf(*after);
            before = anchor == none ? none : links_[anchor].next;
        }
        const Slot slot = add(id, std::move(item));
        linkBefore(slot, before);
        enter(slot);
    }

    void remove(std::string_view id) {
        Index& index = this->index();
        const auto found = index.find(id);
        if (found == index.end()) return;
        const Slot slot = *found;
        index.erase(found);
        if (entries_[slot].nextTwin != none) enter(entries_[slot].nextTwin);
        unlink(slot, slot);
        entries_[slot] = {};  // frees what the item holds now rather than when the slot is taken again
        free_.push_back(slot);
        --size_;
    }

    /// Puts the named items in that order. Each takes along the unnamed items that follow it, and those in
    /// front of them all stay in front. Linear in the list and the order.
    void reorder(std::span<const std::string> order) {
        std::vector<Slot> leaders;
        std::vector<bool> leads(entries_.size());
        for (const std::string& id : order) {
            const Slot slot = slotOf(id);
            if (slot != none && !leads[slot]) {
                leads[slot] = true;
                leaders.push_back(slot);
            }
        }
        // Each leader's run is cut out, and the runs are joined in order behind what is left.
        Slot movedFirst = none, movedLast = none;
        for (const Slot leader : leaders) {
            Slot end = leader;
            while (links_[end].next != none && !leads[links_[end].next]) end = links_[end].next;
            unlink(leader, end);
            links_[leader].previous = movedLast;
            (movedLast == none ? movedFirst : links_[movedLast].next) = leader;
            links_[end].next = none;
            movedLast = end;
        }
        if (movedFirst != none) {
            links_[movedFirst].previous = last_;
            (last_ == none ? first_ : links_[last_].next) = movedFirst;
            last_ = movedLast;
        }
        // Another of several items with one id may have come first.
        if (hasTwins_) index_.reset();
    }

private:
    /// A place in `entries_`, which a removed item leaves free for the next one.
    using Slot = uint32_t;
    static constexpr Slot none = UINT32_MAX;

    struct Entry {
        std::string id;
        Item item;
        Slot nextTwin = none;  ///< The next entry with this id, while there is an index.
    };

    struct Link {
        Slot previous = none, next = none;
    };

    /// Hashes and compares the slots of the index by their entries' ids, and looks them up by id.
    struct ById {
        using is_transparent = void;
        const std::vector<Entry>* entries;

        std::string_view idOf(Slot slot) const { return (*entries)[slot].id; }
        static std::string_view idOf(std::string_view id) { return id; }
        size_t operator()(auto key) const { return std::hash<std::string_view>()(idOf(key)); }
        bool operator()(auto left, auto right) const { return idOf(left) == idOf(right); }
    };
    using Index = boost::unordered_flat_set<Slot, ById, ById>;

    Slot add(std::string id, Item item) {
        ++size_;
        if (!free_.empty()) {
            const Slot slot = free_.back();
            free_.pop_back();
            entries_[slot] = {std::move(id), std::move(item)};
            return slot;
        }
        entries_.push_back({std::move(id), std::move(item)});
        links_.emplace_back();
        return static_cast<Slot>(entries_.size() - 1);
    }

    /// Puts the entry in front of `before`, or at the end.
    void linkBefore(Slot slot, Slot before) {
        const Slot previous = before == none ? last_ : links_[before].previous;
        links_[slot] = {previous, before};
        (previous == none ? first_ : links_[previous].next) = slot;
        (before == none ? last_ : links_[before].previous) = slot;
    }

    /// Takes the entries from `first` to `last` out of the list, leaving their own links as they were.
    void unlink(Slot first, Slot last) {
        const Slot previous = links_[first].previous, next = links_[last].next;
        (previous == none ? first_ : links_[previous].next) = next;
        (next == none ? last_ : links_[next].previous) = previous;
    }

    /// With the index built, and no entry of the same id in it.
    void enter(Slot slot) {
        if (!entries_[slot].id.empty()) index_->insert(slot);
    }

    Slot slotOf(std::string_view id) {
        const Index& index = this->index();
        const auto found = index.find(id);
        return found == index.end() ? none : *found;
    }

    Index& index() {
        if (index_) return *index_;
        const ById byId{&entries_};
        index_.emplace(0, byId, byId).reserve(size_);
        hasTwins_ = false;
        for (Slot slot = last_; slot != none; slot = links_[slot].previous) {
            Entry& entry = entries_[slot];
            entry.nextTwin = none;
            if (entry.id.empty()) continue;
            if (const auto [twin, entered] = index_->insert(slot); !entered) {
                entry.nextTwin = *twin;
                index_->erase(twin);
                index_->insert(slot);
                hasTwins_ = true;
            }
        }
        return *index_;
    }

    std::vector<Entry> entries_;
    std::vector<Link> links_;  ///< Beside each entry, its neighbours in the list's order.
    std::vector<Slot> free_;
    Slot first_ = none, last_ = none;
    size_t size_ = 0;
    std::optional<Index> index_;
    bool hasTwins_ = false;
};

}  // namespace orvane::docops
