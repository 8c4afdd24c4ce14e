/*
 * Serves a flat, read-only list model over the rows set_rows keeps, reading ids, titles and images
 * from the kept records only when a row is asked for. In the item-id key form, two RowTables map a
 * key or an item id back to a row number. They store no text: they ask id_key or item_id for each
 * candidate row's text. set_rows clears both tables and the row-indexed caches (renamed_,
 * odd_ids_), and the tables are rebuilt at the first look-up after that. set_pick_numbers keeps a
 * number per row plus the list of numbered rows, so the next call can clear the old numbers and
 * report one changed range.
 */
#include "panes/item_list_model.h"

#include "library/record_view.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <functional>

namespace sorvane {

namespace {

std::size_t hash_of(std::string_view text)
{
    return std::hash<std::string_view>{}(text);
}

// The row number of a key "s<number>", if it is one.
std::optional<int> result_index(std::string_view key)
{
    // Rejects texts without an 's' and a digit, and leading zeros such as "s05", so each row
    // number has a single key; "s0" passes.
    if (key.size() < 2 || key.front() != 's' || (key.size() > 2 && key[1] == '0')) {
        return std::nullopt;
    }
    int row = 0;
    const auto [end, error] = std::from_chars(key.data() + 1, key.data() + key.size(), row);
    // Every byte after 's' must be consumed: "s12" gives 12, "s1x" and overflowing numbers give
    // none.
    if (error != std::errc() || end != key.data() + key.size()) {
        return std::nullopt;
    }
    return row;
}

}  // namespace

// ---------------------------------------------------------------------------
// RowTable

void ItemListModel::RowTable::reset(std::size_t rows)
{
    // The table size is a power of two, at least twice the rows and at least 16, so the mask
    // replaces a modulo. For example, 100 rows give 256 slots and mask 255.
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, rows * 2));
    slots_.assign(size, -1);
    mask_ = size - 1;
}

template <typename TextOf>
int ItemListModel::RowTable::find(std::string_view text, const TextOf& text_of) const
{
    if (slots_.empty()) {
        return -1;
    }
    // Linear probing from the hash slot ends at a free slot (-1, not found) or at a row whose text
    // equals. It terminates because each row is inserted at most once, so at least half the slots
    // stay free.
    for (std::size_t i = hash_of(text) & mask_;; i = (i + 1) & mask_) {
        const int row = slots_[i];
        if (row < 0 || text_of(row) == text) {
            return row;
        }
    }
}

void ItemListModel::RowTable::insert(std::string_view text, int row)
{
    // There is no duplicate check: the row takes the first free slot on its probe path.
    std::size_t i = hash_of(text) & mask_;
    while (slots_[i] >= 0) {
        i = (i + 1) & mask_;
    }
    slots_[i] = row;
}

// ---------------------------------------------------------------------------
// Rows

ItemListModel::ItemListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void ItemListModel::set_rows(ItemRows rows, KeyForm keys)
{
    // Assigning a default RowTable empties its slots, which makes the next look-up rebuild it for
    // the new rows.
    beginResetModel();
    rows_ = std::move(rows);
    key_form_ = keys;
    by_key_ = RowTable();
    by_item_ = RowTable();
    renamed_.clear();
    odd_ids_.clear();
    picks_.clear();
    numbered_.clear();
    endResetModel();
}

const json::Object& ItemListModel::record(int r) const
{
    const ItemRows::Row& row = rows_.rows[static_cast<std::size_t>(r)];
    // row.list picks the kept list and row.position the record within it. r is not range-checked.
    return rows_.lists[row.list].items.as_array()[row.position].as_object();
}

std::string_view ItemListModel::item_id(int r) const
{
    const ItemView item(record(r));
    if (item.id_is_text()) {
        return item.id();
    }
    // Not a text: matched by the text the record views give it, kept for the row.
    const auto [entry, made] = odd_ids_.try_emplace(r);
    if (made) {
        entry->second = item.text_of("id");
    }
    return entry->second;
}

ItemRef ItemListModel::ref(int r) const
{
    return {list_of(r).category_id, std::string(item_id(r))};
}

QString ItemListModel::base_label(int r) const
{
    const QString title = ItemView(record(r)).title();
    const std::optional<QString>& prefix = list_of(r).prefix;
    return prefix ? *prefix + title : title;
}

std::string_view ItemListModel::id_key(int r) const
{
    if (!renamed_.empty()) {
        const auto found = renamed_.find(r);
        if (found != renamed_.end()) {
            return found->second;
        }
    }
    return item_id(r);
}

void ItemListModel::build_keys() const
{
    by_key_.reset(rows_.rows.size());
    const auto key_of = [this](int r) { return id_key(r); };
    // Rows are keyed in order, so the first row with an id keeps the plain id.
    for (int r = 0; r < size(); ++r) {
        const std::string_view id = item_id(r);
        // key_of goes through id_key, so the table compares against renamed keys too.
        if (by_key_.find(id, key_of) < 0) {
            by_key_.insert(id, r);
            continue;
        }
        // A hand-edited file can repeat an item id: the later row gets a key of its own.
        std::string key;
        // Suffixes are tried from "#2" until one is unused. Ids "a", "a#2", "a" give keys "a",
        // "a#2", "a#3".
        for (int n = 2; key.empty() || by_key_.find(key, key_of) >= 0; ++n) {
            key = std::string(id) + '#' + std::to_string(n);
        }
        // The key goes into renamed_ before insert, since later probes read it back through
        // id_key.
        by_key_.insert(renamed_.emplace(r, std::move(key)).first->second, r);
    }
}

std::string ItemListModel::key(int r) const
{
    if (key_form_ == KeyForm::ResultIndex) {
        return "s" + std::to_string(r);
    }
    if (by_key_.empty()) {
        build_keys();
    }
    return std::string(id_key(r));
}

std::optional<int> ItemListModel::row_of_key(std::string_view key) const
{
    if (key_form_ == KeyForm::ResultIndex) {
        const std::optional<int> row = result_index(key);
        // The number must also be below size(): "s7" with 5 rows gives none.
        return row && *row < size() ? row : std::nullopt;
    }
    if (by_key_.empty()) {
        build_keys();
    }
    const int found = by_key_.find(key, [this](int r) { return id_key(r); });
    return found >= 0 ? std::optional(found) : std::nullopt;
}

std::optional<int> ItemListModel::first_row_of_item(std::string_view id) const
{
    const auto id_of = [this](int r) { return item_id(r); };
    if (by_item_.empty()) {
        // Only the first row of each id is stored; later repeats are not renamed here, unlike in
        // by_key_.
        by_item_.reset(rows_.rows.size());
        for (int r = 0; r < size(); ++r) {
            if (by_item_.find(item_id(r), id_of) < 0) {  // the first row wins
                by_item_.insert(item_id(r), r);
            }
        }
    }
    const int found = by_item_.find(id, id_of);
    return found >= 0 ? std::optional(found) : std::nullopt;
}

// ---------------------------------------------------------------------------
// Pick numbers

void ItemListModel::set_pick_numbers(const std::vector<int>& rows_in_order)
{
    // picks_ is sized to the rows on the first call after set_rows cleared it.
    if (picks_.size() != rows_.rows.size()) {
        picks_.assign(rows_.rows.size(), 0);
    }
    // first and last start as an empty range and grow to cover every row whose number changes.
    int first = size();
    int last = -1;
    const auto touch = [&](int r) {
        first = std::min(first, r);
        last = std::max(last, r);
    };
    // The previous numbers are cleared first, so rows left out of the new order lose their number
    // and fall inside the reported range.
    for (const int r : numbered_) {
        picks_[static_cast<std::size_t>(r)] = 0;
        touch(r);
    }
    numbered_.clear();
    int n = 0;
    for (const int r : rows_in_order) {
        // Out-of-range rows use up no number. With 10 rows, [4, 99, 2] numbers row 4 as 1 and row
        // 2 as 2.
        if (r < 0 || r >= size()) {
            continue;
        }
        picks_[static_cast<std::size_t>(r)] = ++n;
        numbered_.push_back(r);
        touch(r);
    }
    if (last >= first) {
        // One signal covers the whole range: old {1} and new {4, 2} report rows 1 to 4.
        emit dataChanged(index(first), index(last), {Qt::DisplayRole});
    }
}

int ItemListModel::pick_number(int r) const
{
    // picks_ is empty until numbers are first set, so every row reads 0.
    return r >= 0 && static_cast<std::size_t>(r) < picks_.size() ? picks_[static_cast<std::size_t>(r)] : 0;
}

// ---------------------------------------------------------------------------
// QAbstractItemModel

int ItemListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : size();
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= size() || index.column() != 0) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole: {
        const int pick = pick_number(index.row());
        // Pick 2 shows "2. " before the label.
        return pick > 0 ? QString::number(pick) + QStringLiteral(". ") + base_label(index.row())
                        : base_label(index.row());
    }
    case RowKeyRole:
        return QString::fromStdString(key(index.row()));
    case ImageRole:
        return ItemView(record(index.row())).image();
    default:
        return {};
    }
}

Qt::ItemFlags ItemListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

}  // namespace sorvane
