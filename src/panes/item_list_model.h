#pragma once

#include "library/data_store.h"

#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvane {

// The rows of an item list: item lists of the library, each kept as it was
// when the rows were made (the library copies a kept list before changing
// it, so the rows never change under the view), and one row per shown
// record, naming its list and place.
struct ItemRows {
    struct List {
        std::string category_id;
        json::Value items;
        // Put before the title of every row of this list ("【path】"); none when absent.
        std::optional<QString> prefix;
    };
    struct Row {
        std::uint32_t list = 0;
        std::uint32_t position = 0;
    };

    std::vector<List> lists;
    std::vector<Row> rows;
};

// The rows of the item list as a flat, read-only item model, replaced
// wholesale by set_rows (a model reset). Labels, keys and item references
// are read from the kept records only when asked for, so making the rows
// of a large list touches no record.
//
// Row keys: with KeyForm::ItemId a row's key is its item id, and a key that
// repeats an earlier row's key (a hand-edited file can repeat an item id) is
// given a "#2", "#3", ... suffix; with KeyForm::ResultIndex it is "s" and the
// row's number. A row can show a pick number ("n. ") before its label.
class ItemListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum class KeyForm { ItemId, ResultIndex };

    // The row key, as a QString.
    static constexpr int RowKeyRole = Qt::UserRole + 1;
    // The reference of the row's sample image as stored in the item (empty when none).
    static constexpr int ImageRole = Qt::UserRole + 2;

    // Creates an empty model.
    explicit ItemListModel(QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(ItemListModel)

    // Replaces every row (a model reset); pick numbers are dropped.
    void set_rows(ItemRows rows, KeyForm keys);

    // Number of rows.
    int size() const { return static_cast<int>(rows_.rows.size()); }
    // The key of a row (0 <= r < size()).
    std::string key(int r) const;
    // The item a row shows: (category id, item id).
    ItemRef ref(int r) const;
    // The record a row shows, as it was when the rows were made.
    const json::Object& record(int r) const;
    // A row's label without pick number: its bracketed path, if any, and the title.
    QString base_label(int r) const;
    // The row with this key.
    std::optional<int> row_of_key(std::string_view key) const;
    // The first row that shows the item id.
    std::optional<int> first_row_of_item(std::string_view item_id) const;

    // Shows "n. " before the labels of the given rows (numbered from 1 in
    // list order) and the plain label on every other row.
    void set_pick_numbers(const std::vector<int>& rows_in_order);
    // The pick number shown on a row, 0 when none.
    int pick_number(int r) const;

    // --- QAbstractItemModel -------------------------------------------------
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // Rows by a text of theirs: an open-addressing table of row numbers
    // (-1 for a free slot), sized at twice the rows, so building it for a
    // large list costs no allocation per row.
    class RowTable {
    public:
        void reset(std::size_t rows);
        bool empty() const { return slots_.empty(); }
        // The row stored under the text, or -1; text_of gives each stored row's text.
        template <typename TextOf>
        int find(std::string_view text, const TextOf& text_of) const;
        // Stores the row under the text (the caller has made sure it is not there yet).
        void insert(std::string_view text, int row);

    private:
        std::vector<int> slots_;
        std::size_t mask_ = 0;
    };

    const ItemRows::List& list_of(int r) const { return rows_.lists[rows_.rows[static_cast<std::size_t>(r)].list]; }
    // The item id of a row, as a view that stays valid until the next reset.
    std::string_view item_id(int r) const;
    // The key of a row in the ItemId form, as such a view.
    std::string_view id_key(int r) const;
    // Builds the key table of the ItemId form, renaming repeated keys.
    void build_keys() const;

    ItemRows rows_;
    KeyForm key_form_ = KeyForm::ItemId;
    // Built at the first look-up after a reset.
    mutable RowTable by_key_;
    mutable RowTable by_item_;
    mutable std::unordered_map<int, std::string> renamed_;  // rows whose key is not their item id
    mutable std::unordered_map<int, std::string> odd_ids_;  // rows whose record's id is not a text
    std::vector<int> picks_;     // pick number per row (empty until numbers are first shown)
    std::vector<int> numbered_;  // rows that currently show a number
};

}  // namespace sorvane
