#pragma once

#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::docops {

/// The pages of a document, or the objects of a page: a list in which finding, inserting and removing by
/// id take constant time. Ids need not be unique; an id names the first item that has it, and an empty id
/// names nothing. The index is built on first use, so a list that no op touches never pays for it.
template <class Item>
class IdList {
public:
    IdList() = default;
    IdList(IdList&&) noexcept = default;
    IdList& operator=(IdList&&) noexcept = default;

    size_t size() const { return entries_.size(); }

    template <class Visit>
    void forEach(Visit visit) const {
        for (const Entry& entry : entries_) visit(entry.item);
    }

    /// Adds an item at the end, whatever ids there are already.
    void append(std::string id, Item item) {
        entries_.push_back({std::move(id), std::move(item)});
        index_.reset();
    }

    /// Null when no item has the id.
    Item* find(std::string_view id) {
        const auto found = index().find(id);
        return found == index().end() ? nullptr : &found->second->item;
    }

    /// Replaces the item that has the id, in its place. A new one goes behind the item that `after` names, to
    /// the end when it names none, and to the front when there is no `after`.
    void put(const std::string& id, Item item, const std::optional<std::string>& after) {
        if (Item* existing = find(id)) {
            *existing = std::move(item);
            return;
        }
        auto place = entries_.begin();
        if (after) {
            const auto anchor = index().find(*after);
            place = anchor == index().end() ? entries_.end() : std::next(anchor->second);
        }
        enter(entries_.insert(place, {id, std::move(item)}));
    }

    void remove(std::string_view id) {
        const auto found = index().find(id);
        if (found == index().end()) return;
        const Position position = found->second;
        index().erase(found);
        if (position->nextTwin) enter(*position->nextTwin);
        entries_.erase(position);
    }

    /// Puts the named items in that order. Each takes along the unnamed items that follow it, and those in
    /// front of them all stay in front. Linear in the list and the order.
    void reorder(std::span<const std::string> order) {
        std::vector<Position> leaders;
        for (const std::string& id : order) {
            const auto found = index().find(id);
            if (found != index().end() && !std::exchange(found->second->leads, true)) leaders.push_back(found->second);
        }
        std::list<Entry> moved;
        for (const Position leader : leaders) {
            auto end = std::next(leader);
            while (end != entries_.end() && !end->leads) ++end;
            leader->leads = false;
            moved.splice(moved.end(), entries_, leader, end);
        }
        entries_.splice(entries_.end(), moved);
        // Another of several items with one id may have come first.
        if (hasTwins_) index_.reset();
    }

private:
    struct Entry;
    using Position = typename std::list<Entry>::iterator;
    /// The keys are views of the entries' own ids.
    using Index = std::unordered_map<std::string_view, Position>;

    struct Entry {
        std::string id;
        Item item;
        std::optional<Position> nextTwin;  ///< The next entry with this id, while there is an index.
        bool leads = false;                ///< Named by the order that is being applied.
    };

    void enter(Position position) {
        if (!position->id.empty()) index_->emplace(position->id, position);
    }

    Index& index() {
        if (index_) return *index_;
        index_.emplace().reserve(entries_.size());
        hasTwins_ = false;
        for (auto position = entries_.end(); position != entries_.begin();) {
            (--position)->nextTwin.reset();
            if (const auto twin = index_->extract(position->id)) {
                position->nextTwin = twin.mapped();
                hasTwins_ = true;
            }
            enter(position);
        }
        return *index_;
    }

    std::list<Entry> entries_;
    std::optional<Index> index_;
    bool hasTwins_ = false;
};

}  // namespace orvane::docops
