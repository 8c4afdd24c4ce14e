/*
 * Turns the store's nested category lists into a flat vector of nodes in pre-order, where each
 * node records its parent, its row among its siblings, its children and where its subtree ends.
 * Every QModelIndex stores its node number as internalId, and node_at maps an index back to its
 * node. rebuild appends each category's total item count, its own plus all descendants', to the
 * label. Pick numbers and tags sit on top of that label and repaint only the rows they touch. Node
 * numbers and indexes from before a rebuild may point at other rows afterwards.
 */
#include "panes/category_tree_model.h"

#include "library/data_store.h"
#include "library/record_view.h"

#include <QBrush>

#include <algorithm>
#include <cstdint>

namespace sorvane {

namespace {

// An empty string with static lifetime, so id_of can return a reference even for an invalid index.
const std::string kNoId;

}  // namespace

CategoryTreeModel::CategoryTreeModel(QObject* parent)
    : QAbstractItemModel(parent)
{
}

void CategoryTreeModel::rebuild(const DataStore& store)
{
    // The reset begins before anything is cleared, so views drop indexes whose internal ids point
    // into the old nodes_.
    beginResetModel();
    nodes_.clear();
    roots_.clear();
    by_id_.clear();
    numbered_.clear();

    // Pre-order walk with an explicit stack: (list, next position, parent node).
    struct Frame {
        const json::Array* list;
        std::size_t next;
        int parent;
    };
    // Holds each node's own item count, indexed by node number in step with nodes_.
    std::vector<std::size_t> item_counts;
    std::vector<Frame> stack{{&store.categories(), 0, -1}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // A finished list closes its parent's subtree: with A holding children B and C, A=0, B=1
        // and C=2, so A's list ends at size 3 and A.end becomes 3.
        if (frame.next >= frame.list->size()) {
            if (frame.parent >= 0) {
                nodes_[static_cast<std::size_t>(frame.parent)].end = static_cast<int>(nodes_.size());
            }
            stack.pop_back();
            continue;
        }
        const CategoryView source((*frame.list)[frame.next++]);
        const int number = static_cast<int>(nodes_.size());
        const int parent = frame.parent;
        Node node;
        node.id = source.id();
        node.label = source.name();
        node.parent = parent;
        // A leaf's subtree is just itself; a parent's end is overwritten when its children's frame
        // pops.
        node.end = number + 1;
        // This reference into nodes_ is used before nodes_.push_back, which may reallocate.
        std::vector<int>& siblings = parent < 0 ? roots_ : nodes_[static_cast<std::size_t>(parent)].children;
        node.row = static_cast<int>(siblings.size());
        siblings.push_back(number);
        // emplace keeps the first node for a repeated id, so index_of finds only that one.
        by_id_.emplace(node.id, number);
        item_counts.push_back(store.get_items(node.id).size());
        nodes_.push_back(std::move(node));
        const json::Array& children = source.children();
        if (!children.empty()) {
            stack.push_back({&children, 0, number});  // `frame` is not used past this point
        }
    }

    // Branch totals: a node's own items plus its children's totals. Children
    // come after their parent in pre-order, so one backward pass adds them up.
    for (std::size_t i = nodes_.size(); i-- > 0;) {
        // With A(0), child B(1) and grandchild C(2) owning 1, 2 and 3 items, i=2 raises B to 5 and
        // then i=1 raises A to 6.
        const int parent = nodes_[i].parent;
        if (parent >= 0) {
            item_counts[static_cast<std::size_t>(parent)] += item_counts[i];
        }
    }
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        Node& node = nodes_[i];
        // The base label becomes, for example, "Name (6)", which is what base_label returns.
        node.label += QStringLiteral(" (%1)").arg(item_counts[i]);
    }
    endResetModel();
}

QModelIndex CategoryTreeModel::index_of(std::string_view id) const
{
    return index_of_node(node_of(id));
}

const std::string& CategoryTreeModel::id_of(const QModelIndex& index) const
{
    const Node* node = node_at(index);
    return node != nullptr ? node->id : kNoId;
}

QString CategoryTreeModel::base_label(std::string_view id) const
{
    const int node = node_of(id);
    return node >= 0 ? nodes_[static_cast<std::size_t>(node)].label : QString();
}

int CategoryTreeModel::node_of(const QModelIndex& index) const
{
    // node_at has already checked the model and the range, so the internal id is a node number.
    return node_at(index) != nullptr ? static_cast<int>(index.internalId()) : -1;
}

int CategoryTreeModel::node_of(std::string_view id) const
{
    const auto found = by_id_.find(std::string(id));
    return found != by_id_.end() ? found->second : -1;
}

QModelIndex CategoryTreeModel::index_of_node(int node) const
{
    if (node < 0 || node >= node_count()) {
        return {};
    }
    return createIndex(nodes_[static_cast<std::size_t>(node)].row, 0, static_cast<quintptr>(node));
}

void CategoryTreeModel::set_pick_numbers(const std::vector<int>& nodes_in_order)
{
    std::vector<int> previous;
    // The swap empties numbered_ and keeps the old list for clearing picks and repainting.
    previous.swap(numbered_);
    for (const int node : previous) {
        nodes_[static_cast<std::size_t>(node)].pick = 0;
    }
    int number = 0;
    for (const int node : nodes_in_order) {
        // Out-of-range numbers and repeats are skipped: [4, 2, 4] gives node 4 pick 1 and node 2
        // pick 2.
        if (node >= 0 && node < node_count() && nodes_[static_cast<std::size_t>(node)].pick == 0) {
            nodes_[static_cast<std::size_t>(node)].pick = ++number;
            numbered_.push_back(node);
        }
    }
    // Repaint only the rows whose text may have changed.
    for (const int node : previous) {
        emit_row_changed(node);
    }
    for (const int node : numbered_) {
        // Rows that were in both lists were already repainted by the loop above.
        if (std::find(previous.begin(), previous.end(), node) == previous.end()) {
            emit_row_changed(node);
        }
    }
}

void CategoryTreeModel::configure_tag(const QString& tag, const QColor& background)
{
    // This replaces the colour of a tag that is already configured, but existing rows are not
    // repainted.
    tag_colours_.insert(tag, background);
}

bool CategoryTreeModel::add_tag(const QModelIndex& index, const QString& tag)
{
    const int node = node_of(index);
    if (node < 0) {
        return false;
    }
    QStringList& tags = nodes_[static_cast<std::size_t>(node)].tags;
    if (!tags.contains(tag)) {
        tags.append(tag);
        emit_row_changed(node);
    }
    return true;
}

void CategoryTreeModel::remove_tag(const QModelIndex& index, const QString& tag)
{
    const int node = node_of(index);
    // removeAll returns how many copies it removed, so the row is repainted only when its tags
    // changed.
    if (node >= 0 && nodes_[static_cast<std::size_t>(node)].tags.removeAll(tag) > 0) {
        emit_row_changed(node);
    }
}

QStringList CategoryTreeModel::tags(const QModelIndex& index) const
{
    const Node* node = node_at(index);
    return node != nullptr ? node->tags : QStringList();
}

QModelIndex CategoryTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 exists.
    if (column != 0 || row < 0) {
        return {};
    }
    const std::vector<int>* list = &roots_;
    if (parent.isValid()) {
        const Node* node = node_at(parent);
        if (node == nullptr || parent.column() != 0) {
            return {};
        }
        list = &node->children;
    }
    if (row >= static_cast<int>(list->size())) {
        return {};
    }
    return createIndex(row, 0, static_cast<quintptr>((*list)[static_cast<std::size_t>(row)]));
}

QModelIndex CategoryTreeModel::parent(const QModelIndex& child) const
{
    const Node* node = node_at(child);
    if (node == nullptr || node->parent < 0) {
        return {};
    }
    return index_of_node(node->parent);
}

int CategoryTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return static_cast<int>(roots_.size());
    }
    const Node* node = node_at(parent);
    return node != nullptr && parent.column() == 0 ? static_cast<int>(node->children.size()) : 0;
}

int CategoryTreeModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() && parent.column() != 0 ? 0 : 1;
}

QVariant CategoryTreeModel::data(const QModelIndex& index, int role) const
{
    const Node* node = node_at(index);
    if (node == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        // Subtracting the start of nodes_ from the node pointer gives back its node number.
        return shown_label(static_cast<int>(node - nodes_.data()));
    case Qt::BackgroundRole:
        // Of the row's tags, the first one that has a configured colour sets the background.
        for (const QString& tag : node->tags) {
            const auto colour = tag_colours_.constFind(tag);
            if (colour != tag_colours_.constEnd()) {
                return QBrush(colour.value());
            }
        }
        return {};
    case CategoryIdRole:
        return QString::fromStdString(node->id);
    default:
        return {};
    }
}

QString CategoryTreeModel::shown_label(int node) const
{
    const Node& row = nodes_[static_cast<std::size_t>(node)];
    return row.pick > 0 ? QStringLiteral("%1. ").arg(row.pick) + row.label : row.label;
}

Qt::ItemFlags CategoryTreeModel::flags(const QModelIndex& index) const
{
    const Node* node = node_at(index);
    if (node == nullptr) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (node->children.empty()) {
        // This tells views they need not ask a leaf row for children.
        flags |= Qt::ItemNeverHasChildren;
    }
    return flags;
}

const CategoryTreeModel::Node* CategoryTreeModel::node_at(const QModelIndex& index) const
{
    // Indexes from other models are rejected, and the range check below rejects stale ids that are
    // past the end after a rebuild.
    if (!index.isValid() || index.model() != this) {
        return nullptr;
    }
    const quintptr number = index.internalId();
    return number < nodes_.size() ? &nodes_[number] : nullptr;
}

void CategoryTreeModel::emit_row_changed(int node)
{
    const QModelIndex index = index_of_node(node);
    // Only the roles that pick numbers and tags affect are reported.
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::BackgroundRole});
}

}  // namespace sorvane
