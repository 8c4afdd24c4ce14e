/*
 * Builds and combines LibraryChange notices by comparing two states of the library. between()
 * compares the category trees by identity only and walks the items map category by category. It
 * hands each list that is not the very same container to compare_lists, which first tries a
 * pairwise in-place pass and otherwise matches records by id. Because an operation copies only the
 * path it edits, untouched lists and records still share their containers, so most comparisons end
 * at a pointer check. merge() folds later notices into one, and the query methods read the folded
 * result.
 */
#include "library/library_change.h"

#include "library/record_view.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace sorvane {

namespace {

// The same value: the very same container, or equal scalars.
bool same(const json::Value& a, const json::Value& b)
{
    // Containers compare by identity only. An equal but copied list counts as different here,
    // which keeps the test constant time; callers that want deep equality add == themselves.
    if (a.is_array() || a.is_object() || b.is_array() || b.is_object()) {
        return a.shares_with(b);
    }
    return a == b;
}

// The id as text, used to match records between versions; records whose ids give the same text
// count as the same item.
std::string id_of(const json::Value& record)
{
    return ItemView(record).text_of("id");
}

void append_unique(std::vector<std::string>& to, const std::vector<std::string>& from)
{
    // Keeps the order of first arrival; the search is linear per id, so the cost grows with the
    // product of both lengths.
    for (const std::string& id : from) {
        if (std::find(to.begin(), to.end(), id) == to.end()) {
            to.push_back(id);
        }
    }
}

// The changes between two versions of one item list.
LibraryChange::Items compare_lists(const json::Array& before, const json::Array& after)
{
    LibraryChange::Items change;
    // An edit rewrites records in place: same length, same ids, some records new.
    if (before.size() == after.size()) {
        bool in_place = true;
        for (std::size_t i = 0; i < after.size() && in_place; ++i) {
            // A record written again with the values it had is no change.
            if (same(before[i], after[i]) || before[i] == after[i]) {
                continue;
            }
            std::string id = id_of(after[i]);
            if (id == id_of(before[i])) {
                change.changed.push_back(std::move(id));
            } else {
                // A different id at the same position means an insertion, a removal or a move; the
                // loop stops, and the partial result is cleared below.
                in_place = false;
            }
        }
        if (in_place) {
            return change;
        }
        change.changed.clear();
    }
    // Otherwise records came, went or moved: compare by id.
    std::unordered_map<std::string, const json::Value*> old_records;
    old_records.reserve(before.size());
    std::vector<std::string> old_order;
    old_order.reserve(before.size());
    for (const json::Value& record : before) {
        std::string id = id_of(record);
        // Only the first record of a repeated id is matched; later ones are neither compared nor
        // reported.
        if (old_records.try_emplace(id, &record).second) {
            old_order.push_back(std::move(id));
        }
    }
    std::unordered_set<std::string> seen;
    std::vector<std::string> kept_order;
    for (const json::Value& record : after) {
        std::string id = id_of(record);
        // A repeated id in the new list is counted once.
        if (!seen.insert(id).second) {
            continue;
        }
        const auto found = old_records.find(id);
        if (found == old_records.end()) {
            change.added.push_back(std::move(id));
            continue;
        }
        if (!same(*found->second, record) && !(*found->second == record)) {
            change.changed.push_back(id);
        }
        kept_order.push_back(std::move(id));
    }
    // Walks the old order and the kept records' new order side by side; any mismatch among ids
    // present in both marks a reorder. Example: before [a,b,c], after [c,a] gives kept order
    // [c,a]; a meets c first, so reordered is set, and b is removed.
    std::size_t next_kept = 0;
    for (std::string& id : old_order) {
        if (seen.count(id) == 0) {
            change.removed.push_back(std::move(id));
        } else if (next_kept < kept_order.size() && kept_order[next_kept++] != id) {
            change.reordered = true;
        }
    }
    return change;
}

std::vector<std::string> ids_of(const json::Array& records)
{
    std::vector<std::string> ids;
    ids.reserve(records.size());
    for (const json::Value& record : records) {
        ids.push_back(id_of(record));
    }
    return ids;
}

bool has_changes(const LibraryChange::Items& items)
{
    return !items.added.empty() || !items.removed.empty() || !items.changed.empty() || items.reordered;
}

}  // namespace

bool LibraryChange::touches(std::string_view category_id) const
{
    // A replacement counts as touching every category, whether or not the category appears in
    // items.
    return replaced || items.find(category_id) != items.end();
}

bool LibraryChange::rearranged() const
{
    if (replaced || categories) {
        return true;
    }
    // Records rewritten in place (changed only) do not count, since they leave counts and order
    // alone.
    return std::any_of(items.begin(), items.end(), [](const auto& entry) {
        const Items& list = entry.second;
        return !list.added.empty() || !list.removed.empty() || list.reordered;
    });
}

bool LibraryChange::moved() const
{
    // Views into this object's own vectors, valid for the call. An id removed from one list and
    // added to any list of the same notice counts as a move.
    std::unordered_set<std::string_view> added;
    for (const auto& [category, list] : items) {
        if (list.reordered) {
            return true;
        }
        added.insert(list.added.begin(), list.added.end());
    }
    for (const auto& [category, list] : items) {
        for (const std::string& id : list.removed) {
            if (added.count(id) != 0) {
                return true;
            }
        }
    }
    return false;
}

void LibraryChange::merge(const LibraryChange& later)
{
    // Flags only ever turn on. Ids accumulate per list without cancelling, so an id added by one
    // change and removed by a later one stays in both added and removed.
    replaced = replaced || later.replaced;
    categories = categories || later.categories;
    for (const auto& [category, list] : later.items) {
        Items& mine = items[category];
        append_unique(mine.added, list.added);
        append_unique(mine.removed, list.removed);
        append_unique(mine.changed, list.changed);
        mine.reordered = mine.reordered || list.reordered;
    }
}

LibraryChange LibraryChange::between(const json::Value& old_categories, const json::Value& old_items,
                                     const json::Value& new_categories, const json::Value& new_items)
{
    LibraryChange change;
    // The tree is compared by identity only, so a copied tree root reports a tree change even when
    // its content is equal.
    change.categories = !same(old_categories, new_categories);
    // The very same items container means no list changed, so the item walk is skipped.
    if (same(old_items, new_items)) {
        return change;
    }
    const json::Object& before = old_items.as_object();
    const json::Object& after = new_items.as_object();
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::string& category = after.key_at(i);
        // Operations keep the map's order, so the same place usually holds the same key.
        const json::Value* old_list = i < before.size() && before.key_at(i) == category ? &before.value_at(i)
                                                                                         : before.find(category);
        const json::Value& new_list = after.value_at(i);
        if (old_list != nullptr && same(*old_list, new_list)) {
            continue;
        }
        // A list with no old counterpart reports every record as added; the aggregate order is
        // added, removed, changed, reordered.
        Items list = old_list != nullptr ? compare_lists(old_list->as_array(), new_list.as_array())
                                         : Items{ids_of(new_list.as_array()), {}, {}, false};
        // A list that is a different container but has equal content leaves no entry.
        if (has_changes(list)) {
            change.items.emplace(category, std::move(list));
        }
    }
    // Lists that are gone altogether (a deleted category).
    for (const auto& [category, list] : before) {
        // Empty lists of deleted categories are not reported, since no item left them.
        if (after.find(category) == nullptr && !list.as_array().empty()) {
            change.items.emplace(category, Items{{}, ids_of(list.as_array()), {}, false});
        }
    }
    return change;
}

}  // namespace sorvane
