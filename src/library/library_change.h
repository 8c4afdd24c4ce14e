#pragma once

#include "library/json_value.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

// What one operation, or one batch of them, changed in the library: the
// notice the DataStore hands its listeners once the change is complete.
namespace sorvane {

struct LibraryChange {
    // The changes of one category's item list, by item id (the id as the list
    // shows it, also for ids that are not texts).
    struct Items {
        std::vector<std::string> added;
        std::vector<std::string> removed;
        std::vector<std::string> changed;  // the record was rewritten in place
        bool reordered = false;            // the records that stayed are in another order
    };

    // The whole library was replaced (an undo, a load): follow everything.
    bool replaced = false;
    // The category tree changed: structure, names or order.
    bool categories = false;
    // The item lists that changed, by category id.
    std::map<std::string, Items, std::less<>> items;

    bool empty() const { return !replaced && !categories && items.empty(); }
    // True when the category's list changed in any way (always after a replacement).
    bool touches(std::string_view category_id) const;
    // True when items came, went or changed places anywhere: counts and orders
    // shown elsewhere may differ (always after a replacement or a tree change).
    bool rearranged() const;
    // True when some item left one place and arrived at another, or a list was reordered.
    bool moved() const;
    // Adds a later change to this one.
    void merge(const LibraryChange& later);

    // The difference between two states of the library, from their category
    // trees and item maps. Lists and records are compared by identity first
    // (an operation copies only what it changes), so an edit of one record
    // costs a walk over its own list.
    static LibraryChange between(const json::Value& old_categories, const json::Value& old_items,
                                 const json::Value& new_categories, const json::Value& new_items);
};

}  // namespace sorvane
