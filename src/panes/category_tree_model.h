#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvane {

class DataStore;

// The category tree as a read-only item model: one row per category, built
// from the library in one pass and replaced wholesale by rebuild(). Rows are
// kept in tree pre-order, so the order of their node numbers is the display
// order of a fully opened tree. Besides the base label "name (count)" a row
// can carry a pick number and row tags with background colours.
class CategoryTreeModel final : public QAbstractItemModel {
    Q_OBJECT

public:
    // The category id of a row, as a QString.
    static constexpr int CategoryIdRole = Qt::UserRole + 1;

    // Creates an empty model.
    explicit CategoryTreeModel(QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(CategoryTreeModel)

    // Replaces every row by the library's current tree (a model reset).
    void rebuild(const DataStore& store);

    // --- rows by id ----------------------------------------------------------
    // The row of a category id; invalid when the tree has no such row.
    QModelIndex index_of(std::string_view id) const;
    // The category id of a row; empty for an invalid index.
    const std::string& id_of(const QModelIndex& index) const;
    // The base label of a category as of the last rebuild; empty when unknown.
    QString base_label(std::string_view id) const;

    // --- nodes (rows in tree pre-order) --------------------------------------
    // Number of rows in the whole tree.
    int node_count() const { return static_cast<int>(nodes_.size()); }
    // Pre-order number of a row; -1 for an invalid index.
    int node_of(const QModelIndex& index) const;
    // Pre-order number of a category id; -1 when unknown.
    int node_of(std::string_view id) const;
    // The row of a pre-order number.
    QModelIndex index_of_node(int node) const;
    // The category id of a pre-order number.
    const std::string& id_of_node(int node) const { return nodes_[static_cast<std::size_t>(node)].id; }
    // One past the last node of the subtree that starts at `node`.
    int subtree_end(int node) const { return nodes_[static_cast<std::size_t>(node)].end; }
    // True when the node has child rows.
    bool has_child_rows(int node) const { return !nodes_[static_cast<std::size_t>(node)].children.empty(); }

    // --- pick numbers ---------------------------------------------------------
    // Shows "n. " before the labels of the given rows (numbered from 1 in list
    // order) and the plain base label on every other row.
    void set_pick_numbers(const std::vector<int>& nodes_in_order);
    // The pick number shown on a row, 0 when none.
    int pick_number(int node) const { return nodes_[static_cast<std::size_t>(node)].pick; }
    // The row's shown text: the base label, after its pick number when it has one.
    QString shown_label(int node) const;

    // --- row tags ---------------------------------------------------------------
    // Colours the background of rows that carry `tag`.
    void configure_tag(const QString& tag, const QColor& background);
    // Adds the tag to the row's tags unless present; false for an invalid row.
    bool add_tag(const QModelIndex& index, const QString& tag);
    // Removes the tag and keeps the row's other tags.
    void remove_tag(const QModelIndex& index, const QString& tag);
    // The tags of a row.
    QStringList tags(const QModelIndex& index) const;

    // --- QAbstractItemModel -------------------------------------------------------
    // The row-th child of parent (a top-level row for an invalid parent); one column only.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    // The parent row; invalid at the top level.
    QModelIndex parent(const QModelIndex& child) const override;
    // Number of child rows (top-level rows for an invalid parent).
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Always one column: the tree column.
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The label (with its pick number), the tag background, or the category id.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Enabled and selectable; rows without children never get any.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Node {
        std::string id;
        QString label;           // the base label
        int parent = -1;         // node number of the parent, -1 at the top level
        int row = 0;             // position among its siblings
        int end = 0;             // one past the last node of its subtree
        int pick = 0;            // pick number, 0 when none
        std::vector<int> children;
        QStringList tags;
    };

    const Node* node_at(const QModelIndex& index) const;
    void emit_row_changed(int node);

    std::vector<Node> nodes_;
    std::vector<int> roots_;
    std::unordered_map<std::string, int> by_id_;
    std::vector<int> numbered_;  // nodes that currently show a pick number
    QHash<QString, QColor> tag_colours_;
};

}  // namespace sorvane
