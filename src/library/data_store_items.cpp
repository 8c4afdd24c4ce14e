// Operations that change the item lists. Each opens a change scope first
// (pending typed text is written, listeners hear of the change at the end),
// records one undo step before it changes anything (moves first check the
// move lock), changes the list through mutable_items() so snapshots keep
// their own lists, and saves. Item operations never touch the tree, so the
// index stays as it is.
#include "library/data_store.h"

#include "library/record_view.h"
#include "shell/i18n.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// The id by which a rearranged list matches records: the shown text of the
// id, so a record whose id is not a text moves under the name the list shows.
std::string shown_id(const json::Value& record)
{
    // Falls back to the shown text, so a non-text id still matches the name the list displays.
    return ItemView(record).text_of("id");
}

// Splits a list into the records whose ids are listed (ordered by the first
// place of their id in `ids`) and the others (in their order).
std::pair<json::Array, json::Array> split_block(json::Array& list, const std::vector<std::string>& ids)
{
    // Rank is the first place of each id: for ids {b, a, b}, b gets 0 and a gets 1, because
    // emplace ignores the repeated b and size is read before insertion.
    std::unordered_map<std::string, std::size_t> rank;
    for (const std::string& id : ids) {
        rank.emplace(id, rank.size());
    }
    std::vector<std::pair<std::size_t, json::Value>> ranked;
    json::Array rest;
    // Records are moved out, leaving the list's values moved-from; the caller must replace the
    // list, as put_block does. Every record whose id matches goes into the block, duplicates
    // included.
    for (json::Value& record : list) {
        const auto found = rank.find(shown_id(record));
        if (found != rank.end()) {
            ranked.emplace_back(found->second, std::move(record));
        } else {
            rest.push_back(std::move(record));
        }
    }
    // The sort is stable, so two records sharing an id keep their list order inside the block.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json::Array block;
    block.reserve(ranked.size());
    for (auto& entry : ranked) {
        block.push_back(std::move(entry.second));
    }
    return {std::move(block), std::move(rest)};
}

// The list becomes `rest` with `block` inserted at `index`.
void put_block(json::Array& list, json::Array& block, json::Array& rest, std::size_t index)
{
    // The index must not exceed rest.size(). Example: rest [x, y, z], block [a, b], index 1 gives
    // [x, a, b, y, z].
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(index), std::make_move_iterator(block.begin()),
                std::make_move_iterator(block.end()));
    list = std::move(rest);
}

// Item ids by category, in pick order within each; categories in the order
// of their first picked item.
std::vector<std::pair<std::string, std::vector<std::string>>> group_by_category(const std::vector<ItemRef>& picked)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const ItemRef& item : picked) {
        // A linear search over the groups so far: picks (A,1), (B,2), (A,3) give A: [1, 3] then B:
        // [2].
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == item.category_id; });
        if (group == groups.end()) {
            groups.push_back({item.category_id, {}});
            group = groups.end() - 1;
        }
        group->second.push_back(item.item_id);
    }
    return groups;
}

}  // namespace

// Returns the index of the first record with that id, or -1; a later record with the same id is
// never found here.
std::ptrdiff_t DataStore::item_position(std::string_view category_id, std::string_view item_id) const
{
    const json::Array& list = get_items(category_id);
    const auto found = std::find_if(list.begin(), list.end(), [&](const json::Value& v) { return ItemView(v).has_id(item_id); });
    return found == list.end() ? -1 : found - list.begin();
}

// Removes without an undo step, scope or save; callers record and save around it.
std::optional<json::Value> DataStore::take_item(std::string_view category_id, std::string_view item_id)
{
    const std::ptrdiff_t pos = item_position(category_id, item_id);
    if (pos < 0) {
        return std::nullopt;
    }
    json::Array& list = mutable_items(category_id);
    json::Value record = std::move(list[static_cast<std::size_t>(pos)]);
    list.erase(list.begin() + pos);
    return record;
}

std::string DataStore::add_item(std::string_view category_id, std::string_view title, std::string_view text,
                                std::string_view neg, std::string_view note, std::string_view image)
{
    const ChangeScope change(*this);
    // The undo step is recorded before the id is made and the record appended.
    push_undo(t(u"「{title}」の登録"_s,
                {{u"title"_s, QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()))}}));
    const std::string id = new_item_id();
    json::Object record;
    record.set("id", json::Value(id));
    record.set("title", json::Value(title));
    record.set("text", json::Value(text));
    record.set("neg", json::Value(neg));
    record.set("note", json::Value(note));
    record.set("image", json::Value(image));
    mutable_items(category_id).push_back(json::Value(std::move(record)));
    save();
    return id;
}

std::vector<std::string> DataStore::add_items(std::string_view category_id, std::vector<NewItem> items,
                                              const QString& label)
{
    const ChangeScope change(*this);
    // An empty batch or an unknown category returns no ids, with no undo step and no save.
    if (items.empty() || !has_category(category_id)) {
        return {};
    }
    // The whole batch is one undo step under the caller's label.
    push_undo(label);
    std::vector<std::string> ids;
    ids.reserve(items.size());
    json::Array& list = mutable_items(category_id);
    for (NewItem& item : items) {
        ids.push_back(new_item_id());
        json::Object record;
        record.reserve(6);
        record.set("id", json::Value(ids.back()));
        record.set("title", json::Value(std::move(item.title)));
        record.set("text", json::Value(std::move(item.text)));
        record.set("neg", json::Value(std::move(item.neg)));
        record.set("note", json::Value(std::move(item.note)));
        record.set("image", json::Value(std::move(item.image)));
        list.push_back(json::Value(std::move(record)));
    }
    save();
    return ids;
}

void DataStore::edit_item(std::string_view category_id, std::string_view item_id, const ItemFields& fields)
{
    const ChangeScope change(*this);
    const std::ptrdiff_t pos = item_position(category_id, item_id);
    if (pos < 0) {
        return;
    }
    const auto index = static_cast<std::size_t>(pos);
    // The key holds the field names sorted and without repeats, so fields {text, title} and
    // {title, text, title} give the same key for this item.
    CoalesceKey key{"edit", std::string(category_id), std::string(item_id), {}};
    for (const auto& field : fields) {
        key.fields.push_back(field.first);
    }
    std::sort(key.fields.begin(), key.fields.end());
    key.fields.erase(std::unique(key.fields.begin(), key.fields.end()), key.fields.end());

    // The label shows the title as it was before this edit.
    push_undo(t(u"「{title}」の編集"_s, {{u"title"_s, label_text(get_items(category_id)[index].as_object(), "title")}}),
              key);
    // The index is still valid: nothing changed the list between the lookup and here.
    json::Object& record = mutable_items(category_id)[index].mut_object();
    // set replaces named members or adds new ones; members not named in `fields` stay as they
    // were.
    for (const auto& [name, value] : fields) {
        record.set(name, value);
    }
    save();
}

void DataStore::rename_item(std::string_view category_id, std::string_view item_id, std::string_view title)
{
    // Goes through edit_item, so a rename gets the same coalesce key as an edit of the title
    // alone.
    edit_item(category_id, item_id, {{"title", json::Value(title)}});
}

std::optional<std::string> DataStore::duplicate_item(std::string_view category_id, std::string_view item_id)
{
    const ChangeScope change(*this);
    const std::ptrdiff_t pos = item_position(category_id, item_id);
    if (pos < 0) {
        return std::nullopt;
    }
    // `source` refers into the stored list; the copy is taken from it before mutable_items is
    // called, and it is not read afterwards.
    const json::Object& source = get_items(category_id)[static_cast<std::size_t>(pos)].as_object();
    const QString title = label_text(source, "title");
    push_undo(t(u"「{title}」の複製"_s, {{u"title"_s, title}}));

    // Every member is carried over as it is; the image reference is then
    // shared by both items, which count_image_refs takes into account.
    json::Object copy = source;
    const std::string id = new_item_id();
    copy.set("id", json::Value(id));
    copy.set("title", json::Value((title + t(u" のコピー"_s)).toStdString()));
    json::Array& list = mutable_items(category_id);
    // The copy goes directly after its source, at pos + 1.
    list.insert(list.begin() + pos + 1, json::Value(std::move(copy)));
    save();
    return id;
}

void DataStore::delete_item(std::string_view category_id, std::string_view item_id)
{
    const ChangeScope change(*this);
    const std::ptrdiff_t pos = item_position(category_id, item_id);
    if (pos < 0) {
        return;
    }
    const json::Object& record = get_items(category_id)[static_cast<std::size_t>(pos)].as_object();
    // The label is taken from the record while it is still in the list.
    push_undo(t(u"「{title}」の削除"_s, {{u"title"_s, label_text(record, "title")}}));
    json::Array& list = mutable_items(category_id);
    // Removes every record with that id, not only the one found at pos.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const json::Value& v) { return ItemView(v).has_id(item_id); }),
               list.end());
    save();
}

void DataStore::reorder_item(std::string_view category_id, std::string_view item_id, int direction)
{
    const ChangeScope change(*this);
    _require_unlocked();
    const std::ptrdiff_t from = item_position(category_id, item_id);
    if (from < 0) {
        return;
    }
    // Swaps with the neighbour `direction` places away; with 3 items, moving the last one by +1
    // gives to = 3 and returns without an undo step.
    const std::ptrdiff_t to = from + direction;
    if (to < 0 || to >= static_cast<std::ptrdiff_t>(get_items(category_id).size())) {
        return;
    }
    push_undo(t(u"アイテムの並べ替え"_s));
    json::Array& list = mutable_items(category_id);
    std::swap(list[static_cast<std::size_t>(from)], list[static_cast<std::size_t>(to)]);
    save();
}

void DataStore::move_item_to_category(std::string_view source_id, std::string_view item_id,
                                      std::string_view destination_id, std::optional<std::ptrdiff_t> position)
{
    const ChangeScope change(*this);
    _require_unlocked();
    // A move within the same category does nothing and records no step.
    if (source_id == destination_id) {
        return;
    }
    const std::ptrdiff_t from = item_position(source_id, item_id);
    if (from < 0) {
        return;
    }
    const json::Object& record = get_items(source_id)[static_cast<std::size_t>(from)].as_object();
    push_undo(t(u"「{title}」の移動"_s, {{u"title"_s, label_text(record, "title")}}));

    // The item was found just above and nothing removed it since, so take_item returns a value
    // here.
    json::Value moved = *take_item(source_id, item_id);
    json::Array& destination = mutable_items(destination_id);
    // A position outside 0..size, or none, appends: with 4 items, positions 4 and 5 both put the
    // item last.
    if (position && *position >= 0 && *position <= static_cast<std::ptrdiff_t>(destination.size())) {
        destination.insert(destination.begin() + *position, std::move(moved));
    } else {
        destination.push_back(std::move(moved));
    }
    save();
}

void DataStore::move_items(const std::vector<ItemRef>& items, std::string_view destination_id,
                           const std::optional<std::string>& target_item_id, bool after)
{
    const ChangeScope change(*this);
    _require_unlocked();
    if (items.empty()) {
        return;
    }
    push_undo(items.size() > 1 ? t(u"{n} 件の並べ替え"_s, {{u"n"_s, static_cast<qlonglong>(items.size())}})
                               : t(u"アイテムの並べ替え"_s));
    // Items of other categories join the end of the destination first, the
    // way a move to another category places them; the block is formed after.
    std::vector<std::string> moving;
    moving.reserve(items.size());
    // Every id joins the block, but an item whose record is not found in its source is simply not
    // added.
    for (const ItemRef& item : items) {
        moving.push_back(item.item_id);
        if (item.category_id == destination_id) {
            continue;
        }
        if (std::optional<json::Value> record = take_item(item.category_id, item.item_id)) {
            mutable_items(destination_id).push_back(std::move(*record));
        }
    }
    json::Array& list = mutable_items(destination_id);
    auto [block, rest] = split_block(list, moving);
    // Without a usable target the block goes to the end.
    std::size_t index = rest.size();
    if (target_item_id) {
        const auto found = std::find_if(rest.begin(), rest.end(),
                                        [&](const json::Value& record) { return shown_id(record) == *target_item_id; });
        if (found != rest.end()) {
            // The target is searched in rest only, so a target that is itself moving is not found.
            // Example: rest [x, y, z], target y with after gives index 2, hence [x, y, block, z].
            index = std::min(rest.size(), static_cast<std::size_t>(found - rest.begin()) + (after ? 1 : 0));
        }
    }
    put_block(list, block, rest, index);
    save();
}

void DataStore::reorder_items_by_pick(const std::vector<ItemRef>& picked)
{
    const ChangeScope change(*this);
    _require_unlocked();
    // Fewer than two picks leave no order to set, and no step is recorded.
    if (picked.size() < 2) {
        return;
    }
    push_undo(t(u"{n} 件を選んだ順に並べ替え"_s, {{u"n"_s, static_cast<qlonglong>(picked.size())}}));
    for (const auto& [category_id, ids] : group_by_category(picked)) {
        const json::Array& stored = get_items(category_id);
        const std::unordered_set<std::string> members(ids.begin(), ids.end());
        const auto first = std::find_if(stored.begin(), stored.end(),
                                        [&](const json::Value& record) { return members.count(shown_id(record)) != 0; });
        if (first == stored.end()) {
            continue;
        }
        // Every record before the first picked one stays in front of the block.
        const auto index = static_cast<std::size_t>(first - stored.begin());
        json::Array& list = mutable_items(category_id);
        auto [block, rest] = split_block(list, ids);
        put_block(list, block, rest, index);
    }
    save();
}

std::size_t DataStore::count_image_refs(std::string_view image, const std::optional<ItemRef>& leave_out) const
{
    // An empty reference counts as no use at all.
    if (image.empty()) {
        return 0;
    }
    // The reference names one record: the first with that id in its category.
    const json::Object* skipped = leave_out ? get_item(leave_out->category_id, leave_out->item_id) : nullptr;
    // The skip compares addresses, so only that exact record is left out; another record with the
    // same id and image still counts.
    std::size_t count = 0;
    std::string scratch;
    for (const auto& member : items_.as_object()) {
        // Members that are not lists, and records that are not objects, are passed over.
        if (!member.second.is_array()) {
            continue;
        }
        for (const json::Value& record : member.second.as_array()) {
            if (!record.is_object() || &record.as_object() == skipped) {
                continue;
            }
            // `scratch` is reused across records as storage for the viewed value.
            if (ItemView(record).view_of("image", scratch) == image) {
                ++count;
            }
        }
    }
    return count;
}

}  // namespace sorvane
