// Operations that change the item lists. Each records one undo step before it
// changes anything (moves first check the move lock), changes the list
// through mutable_items() so snapshots keep their own lists, and saves. Item
// operations never touch the tree, so the index stays as it is.
#include "library/data_store.h"

#include "library/record_view.h"
#include "shell/i18n.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

std::ptrdiff_t DataStore::item_position(std::string_view category_id, std::string_view item_id) const
{
    const json::Array& list = get_items(category_id);
    const auto found = std::find_if(list.begin(), list.end(), [&](const json::Value& v) { return ItemView(v).has_id(item_id); });
    return found == list.end() ? -1 : found - list.begin();
}

std::string DataStore::add_item(std::string_view category_id, std::string_view title, std::string_view text,
                                std::string_view neg, std::string_view note, std::string_view image)
{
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

void DataStore::edit_item(std::string_view category_id, std::string_view item_id, const ItemFields& fields)
{
    const std::ptrdiff_t pos = item_position(category_id, item_id);
    if (pos < 0) {
        return;
    }
    const auto index = static_cast<std::size_t>(pos);
    CoalesceKey key{"edit", std::string(category_id), std::string(item_id), {}};
    for (const auto& field : fields) {
        key.fields.push_back(field.first);
    }
    std::sort(key.fields.begin(), key.fields.end());
    key.fields.erase(std::unique(key.fields.begin(), key.fields.end()), key.fields.end());

    push_undo(t(u"「{title}」の編集"_s, {{u"title"_s, label_text(get_items(category_id)[index].as_object(), "title")}}),
              key);
    json::Object& record = mutable_items(category_id)[index].mut_object();
    for (const auto& [name, value] : fields) {
        record.set(name, value);
    }
    save();
}

void DataStore::rename_item(std::string_view category_id, std::string_view item_id, std::string_view title)
{
    edit_item(category_id, item_id, {{"title", json::Value(title)}});
}

std::optional<std::string> DataStore::duplicate_item(std::string_view category_id, std::string_view item_id)
{
    const std::ptrdiff_t pos = item_position(category_id, item_id);
    if (pos < 0) {
        return std::nullopt;
    }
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
    list.insert(list.begin() + pos + 1, json::Value(std::move(copy)));
    save();
    return id;
}

void DataStore::delete_item(std::string_view category_id, std::string_view item_id)
{
    const std::ptrdiff_t pos = item_position(category_id, item_id);
    if (pos < 0) {
        return;
    }
    const json::Object& record = get_items(category_id)[static_cast<std::size_t>(pos)].as_object();
    push_undo(t(u"「{title}」の削除"_s, {{u"title"_s, label_text(record, "title")}}));
    json::Array& list = mutable_items(category_id);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const json::Value& v) { return ItemView(v).has_id(item_id); }),
               list.end());
    save();
}

void DataStore::reorder_item(std::string_view category_id, std::string_view item_id, int direction)
{
    _require_unlocked();
    const std::ptrdiff_t from = item_position(category_id, item_id);
    if (from < 0) {
        return;
    }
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
    _require_unlocked();
    if (source_id == destination_id) {
        return;
    }
    const std::ptrdiff_t from = item_position(source_id, item_id);
    if (from < 0) {
        return;
    }
    const json::Object& record = get_items(source_id)[static_cast<std::size_t>(from)].as_object();
    push_undo(t(u"「{title}」の移動"_s, {{u"title"_s, label_text(record, "title")}}));

    json::Array& source = mutable_items(source_id);
    json::Value moved = std::move(source[static_cast<std::size_t>(from)]);
    source.erase(source.begin() + from);
    json::Array& destination = mutable_items(destination_id);
    if (position && *position >= 0 && *position <= static_cast<std::ptrdiff_t>(destination.size())) {
        destination.insert(destination.begin() + *position, std::move(moved));
    } else {
        destination.push_back(std::move(moved));
    }
    save();
}

std::size_t DataStore::count_image_refs(std::string_view image, const std::optional<ItemRef>& leave_out) const
{
    if (image.empty()) {
        return 0;
    }
    // The reference names one record: the first with that id in its category.
    const json::Object* skipped = leave_out ? get_item(leave_out->category_id, leave_out->item_id) : nullptr;
    std::size_t count = 0;
    std::string scratch;
    for (const auto& member : items_.as_object()) {
        if (!member.second.is_array()) {
            continue;
        }
        for (const json::Value& record : member.second.as_array()) {
            if (!record.is_object() || &record.as_object() == skipped) {
                continue;
            }
            if (ItemView(record).view_of("image", scratch) == image) {
                ++count;
            }
        }
    }
    return count;
}

}  // namespace sorvane
